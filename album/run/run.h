// The album run: one pass over the photo list that writes every picture and page and index.html,
// reporting its progress to whatever shows it (the window, or zenfo-make) through RunWindow.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "album/picture/picture.h"
#include "album/run/copy_cache.h"
#include "album/run/memory_budget.h"
#include "album/run/scan.h"
#include "album/run/slideshow_state.h"
#include "album/settings.h"

namespace zenfo {

// What a run reports to whatever shows it (the window, or zenfo-make's progress lines), as it
// happens. The run names no control: each front end decides what an event looks like. The calls
// come in this order: RunStarted, ReadAlbumSettings, SettingsRead, then for each photo worked on
// PhotoStarted and, once it is loaded, PreviewChanged; last RunFinished, or RunFailed whenever an
// error ends the run (after RunStarted, even before the settings are read).
class RunWindow {
  public:
    virtual ~RunWindow() = default;
    // The run has begun; it asks for the user's choices next.
    virtual void RunStarted() {}
    // The user's choices, read once, when the run asks for them.
    virtual AlbumSettings ReadAlbumSettings() = 0;
    // The run has its settings; it creates index.html and works on the photos next.
    virtual void SettingsRead() {}
    // Photo photoNumber (its position in the list from 0, passed-over entries counted) of
    // photoCount entries is about to be loaded.
    virtual void PhotoStarted(int /*photoNumber*/, int /*photoCount*/,
                              const PhotoEntry& /*photo*/) {}
    // The preview has a newly loaded photo to show at its next painting.
    virtual void PreviewChanged(const LoadedPhoto& /*photo*/) {}
    // Whether the window paints the loaded photo. A run with worker threads for a window that
    // does not keeps no decoded raster for it (the photo decodes again only if drawn), and may
    // give it no bytes at all: a photo unchanged since the cache of copies recorded it is not
    // read.
    virtual bool ShowsPreview() const { return true; }
    // The area, in pixels, that a window which shows the preview stretches the photo over,
    // proportions not kept. A window that gives one draws LoadedPhoto::Preview: the photo drawn
    // over that area by pixel selection, as its copies are, made beside them (so the run keeps no
    // raster for the window) and kept in the cache of copies with them (so a photo whose copies
    // and picture are there is neither decoded nor read). 0 x 0: the window draws from the
    // photo's decoded raster, which the run then keeps for it.
    virtual BoxSize PreviewSize() const { return {}; }
    // Every file is written and index.html is complete; the run returns next.
    virtual void RunFinished() {}
    // The run is ending by the error on its way out.
    virtual void RunFailed() {}
};

// Where a run works: the scanned folder and what outlives the run.
struct RunContext {
    const std::string& PhotoFolder;
    const PhotoList& Photos;
    LoadedPhoto& Photo;         // the preview's photo, kept after the run
    SlideshowState& Slideshow;  // position reset and table refilled by the run
    // Worker threads that read, decode, scale and encode the next photos while the calling
    // thread writes the photo in hand; 1 or fewer: the whole run on the calling thread. Either
    // way the run writes and shows exactly the same.
    int Jobs = 1;
    // The most memory the decodes of the run hold at once, all threads together: rasters and
    // the library's whole-image buffers. Photos wait for memory rather than fail; a photo that
    // alone needs more fails with EOutOfResources. Default: half of the physical memory.
    std::uint64_t MemoryLimit = DefaultMemoryLimit();
    // Copies made before, by this run or others: a photo whose copies are all there is not
    // decoded for them (only for a window that paints it), and new copies are added. The files
    // are the same with or without it, whatever it holds. nullptr: none.
    const CopyCache* Cache = nullptr;
    // Once set (by a signal, or the window closed), the run stops at the next photo, or before
    // it puts its files under their names, with ERunInterrupted. nullptr: never.
    const std::atomic<bool>* Interrupt = nullptr;
};

// Runs the album over ctx.Photos, all or nothing: every file is made under a temporary name, and
// only when all of them are made are they put under their names, index.html last. The first
// failure ends the run with its exception, after the RunWindow has been told through RunFailed;
// then every output name keeps what it held and no temporary file stays. While it runs it holds
// the folder (EFolderBusy for a second run on it), and it stops before writing anything when
// index.html or a photo page's name holds a page this program did not make (EForeignPage).
// Copies it made go into the cache only once the album's files are in place, so the cache never
// takes the room the album needs. With ctx.Jobs above 1 the photos are prepared by that many worker
// threads, all joined before RunAlbum returns or throws; files, events, slideshow table, preview
// photo and errors are those of the run on one thread.
void RunAlbum(const RunContext& ctx, RunWindow& window);

}  // namespace zenfo
