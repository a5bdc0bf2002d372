// The one way tests run an album: scan a folder (or take a list scanned before), run the album
// there for a window that records every event, and catch the error that ends the run.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "album/errors.h"
#include "album/picture/picture.h"
#include "album/run/copy_cache.h"
#include "album/run/memory_budget.h"
#include "album/run/run.h"
#include "album/run/scan.h"
#include "album/run/slideshow_state.h"
#include "album/settings.h"
#include "support/recording_window.h"

namespace zenfo::test {

// How a test runs an album; every field has the window's everyday value. Written with designated
// initialisers: RunFolder(dir.Path(), {.Settings = settings, .Jobs = 4, .ShowsPreview = false}).
struct RunOptions {
    // What the window answers when the run reads the user's choices.
    AlbumSettings Settings{};
    // Worker threads that prepare the photos; 1: the whole run on the calling thread.
    int Jobs = 1;
    // Whether the window paints the photo in hand.
    bool ShowsPreview = true;
    // The area the window stretches the photo over, in pixels: the run draws each photo's
    // preview picture for it. 0 x 0: the window draws from the photo's raster.
    BoxSize PreviewArea{};
    // The cache of copies; nullptr: none.
    const CopyCache* Cache = nullptr;
    // The most memory the run's decodes hold at once.
    std::uint64_t MemoryLimit = DefaultMemoryLimit();
    // The preview's photo, kept after the run for the test to look at; nullptr: one of the
    // run's own.
    LoadedPhoto* Photo = nullptr;
    // The slideshow state the run resets and refills, as it stood before; nullptr: a fresh one of
    // the run's own.
    SlideshowState* Slideshow = nullptr;
};

// What a run left for the test, besides its files.
struct RunResult {
    std::string Error;       // the message of the error that ended the run; "" when it finished
    std::string ErrorClass;  // typeid(...).name() of that error; "" when it finished
    PhotoList Scanned;       // the list the run worked on
    std::vector<std::string> Calls;  // the window's record of the run's events, in order
    // The most threads the process ran besides those it had before the run, counted as each
    // photo started: the run's workers.
    int MostWorkers = 0;
    // The preview picture of every photo that had one (RGB), noted once the run had moved on to
    // the next photo, and of the last at the end.
    std::vector<std::vector<std::uint8_t>> Pictures;

    // Whether the run ended with an error of class E (exactly E, not a subclass).
    template <class E>
    bool FailedWith() const {
        return ErrorClass == typeid(E).name();
    }
};

// How many threads the process runs now; read without taking memory, as a run may be short of it.
inline int ThreadCount() {
    char text[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size <= 0) return 0;
    text[size] = '\0';
    const char* line = std::strstr(text, "\nThreads:");
    return line ? std::atoi(line + std::strlen("\nThreads:")) : 0;
}

// A recording window that also counts the process's threads as each photo starts, and notes the
// preview picture of the photo in hand as the run moves on from it.
class ThreadCountingWindow : public RecordingWindow {
  public:
    ThreadCountingWindow(AlbumSettings settings, bool showsPreview, const LoadedPhoto& photo)
        : RecordingWindow(std::move(settings), showsPreview), photo_(photo) {}
    void PhotoStarted(int number, int count, const PhotoEntry& photo) override {
        mostThreads = std::max(mostThreads, ThreadCount());
        NotePicture();
        RecordingWindow::PhotoStarted(number, count, photo);
    }
    void RunFinished() override {
        NotePicture();
        RecordingWindow::RunFinished();
    }
    int mostThreads = 0;
    std::vector<std::vector<std::uint8_t>> pictures;

  private:
    void NotePicture() {
        if (const RgbRaster* picture = photo_.Preview()) pictures.push_back(picture->Pixels);
    }
    const LoadedPhoto& photo_;
};

// Runs the album of the list scanned before. Only the system's own errors are caught: anything
// else a run throws goes on to the test, which fails on it.
inline RunResult RunFolder(const ScannedFolder& scanned, const RunOptions& options = {}) {
    LoadedPhoto ownPhoto;
    SlideshowState ownSlideshow;
    LoadedPhoto& photo = options.Photo ? *options.Photo : ownPhoto;
    ThreadCountingWindow window(options.Settings, options.ShowsPreview, photo);
    window.SetPreviewArea(options.PreviewArea);
    const int threadsBefore = ThreadCount();
    RunContext ctx{scanned.PhotoFolder, scanned.Photos, photo,
                   options.Slideshow ? *options.Slideshow : ownSlideshow, options.Jobs};
    ctx.MemoryLimit = options.MemoryLimit;
    ctx.Cache = options.Cache;
    RunResult result;
    result.Scanned = scanned.Photos;
    try {
        RunAlbum(ctx, window);
    } catch (const ZenfoError& e) {
        result.Error = e.what();
        result.ErrorClass = typeid(e).name();
    }
    result.Calls = std::move(window.calls);
    result.Pictures = std::move(window.pictures);
    result.MostWorkers = std::max(0, window.mostThreads - threadsBefore);
    return result;
}

// Scans photoFolder (ending with "/", or a photo in it) and runs the album there.
inline RunResult RunFolder(const std::string& photoFolder, const RunOptions& options = {}) {
    return RunFolder(ScanPhotoFolder(photoFolder), options);
}

}  // namespace zenfo::test
