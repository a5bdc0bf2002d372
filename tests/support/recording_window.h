// A window for album runs that records every event of the run, one line each, and answers with
// the settings it was given.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "album/run/run.h"

namespace zenfo::test {

class RecordingWindow : public RunWindow {
  public:
    explicit RecordingWindow(AlbumSettings settings, bool showsPreview = true)
        : settings_(std::move(settings)), showsPreview_(showsPreview) {}

    void RunStarted() override { calls.push_back("started"); }
    AlbumSettings ReadAlbumSettings() override {
        calls.push_back("read");
        return settings_;
    }
    void SettingsRead() override { calls.push_back("settings read"); }
    void PhotoStarted(int number, int count, const PhotoEntry& photo) override {
        calls.push_back("photo " + std::to_string(number) + "/" + std::to_string(count) + " " +
                        photo.Name);
    }
    void PreviewChanged(const LoadedPhoto& photo) override {
        calls.push_back("preview " + std::to_string(photo.Width()) + "x" +
                        std::to_string(photo.Height()));
    }
    bool ShowsPreview() const override { return showsPreview_; }
    BoxSize PreviewSize() const override { return previewArea_; }
    // The area the window stretches the photo over (see RunWindow::PreviewSize).
    void SetPreviewArea(BoxSize area) { previewArea_ = area; }
    void RunFinished() override { calls.push_back("finished"); }
    void RunFailed() override { calls.push_back("failed"); }

    std::vector<std::string> calls;  // "photo 2/5 c.jpg", "preview 80x60", ...

  private:
    AlbumSettings settings_;
    bool showsPreview_;
    BoxSize previewArea_;
};

}  // namespace zenfo::test
