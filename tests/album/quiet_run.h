// Runs the album of a folder as the window would, with a window that shows nothing.
#pragma once

#include <string>

#include "album/errors.h"
#include "album/run.h"
#include "album/scan.h"

namespace zenfo::test {

class QuietWindow : public RunWindow {
  public:
    explicit QuietWindow(AlbumSettings settings, bool showsPreview = true)
        : settings_(std::move(settings)), showsPreview_(showsPreview) {}
    AlbumSettings ReadAlbumSettings() override { return settings_; }
    bool ShowsPreview() const override { return showsPreview_; }

  private:
    AlbumSettings settings_;
    bool showsPreview_;
};

// Scans photoFolder (ending with "/") and runs the album there with that many worker threads.
// Returns the message of the error that ended the run, or an empty string when it finished.
inline std::string RunAlbumQuietly(const std::string& photoFolder, const AlbumSettings& settings,
                                   PhotoList* scanned = nullptr, int jobs = 1) {
    const ScannedFolder folder = ScanPhotoFolder(photoFolder);
    if (scanned) *scanned = folder.Photos;
    LoadedPhoto photo;
    SlideshowState slideshow;
    QuietWindow window(settings);
    try {
        RunAlbum({folder.PhotoFolder, folder.Photos, photo, slideshow, jobs}, window);
    } catch (const ZenfoError& e) {
        return e.what();
    }
    return {};
}

}  // namespace zenfo::test
