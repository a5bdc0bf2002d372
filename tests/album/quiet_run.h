// Runs the album of a folder as the window would, with a window that shows nothing.
#pragma once

#include <string>

#include "album/errors.h"
#include "album/run.h"
#include "album/scan.h"
#include "support/recording_window.h"

namespace zenfo::test {

// Scans photoFolder (ending with "/") and runs the album there with that many worker threads.
// Returns the message of the error that ended the run, or an empty string when it finished.
inline std::string RunAlbumQuietly(const std::string& photoFolder, const AlbumSettings& settings,
                                   PhotoList* scanned = nullptr, int jobs = 1) {
    const ScannedFolder folder = ScanPhotoFolder(photoFolder);
    if (scanned) *scanned = folder.Photos;
    LoadedPhoto photo;
    SlideshowState slideshow;
    RecordingWindow window(settings);
    try {
        RunAlbum({folder.PhotoFolder, folder.Photos, photo, slideshow, jobs}, window);
    } catch (const ZenfoError& e) {
        return e.what();
    }
    return {};
}

}  // namespace zenfo::test
