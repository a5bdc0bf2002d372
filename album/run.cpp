#include "album/run.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "album/errors.h"
#include "album/names.h"
#include "album/output_file.h"
#include "album/pages.h"
#include "album/photo_pipeline.h"
#include "album/text.h"
#include "album/write_plan.h"

namespace zenfo {

namespace {

// Entries whose first two bytes read "S_" in any case are passed over.
bool IsSkipped(const std::string& name) {
    return AsciiUpper(name.substr(0, 2)) == "S_";
}

// When a run ends by an exception, reports it to the window on the way out, catching nothing.
class FailureReport {
  public:
    explicit FailureReport(RunWindow& window)
        : window_(window), exceptions_(std::uncaught_exceptions()) {}
    ~FailureReport() {
        if (std::uncaught_exceptions() > exceptions_) window_.RunFailed();
    }
    FailureReport(const FailureReport&) = delete;
    FailureReport& operator=(const FailureReport&) = delete;

  private:
    RunWindow& window_;
    int exceptions_;
};

// Photo bytes and rasters (megabytes each) get mappings of their own, given back when freed.
// Left to itself the allocator raises its mapping threshold after the first such free and then
// serves the next photos from per-thread heaps, which keep what they once held: with several
// workers that adds up to far more than the photos in flight. Process-wide, set once.
void MapLargeBuffers() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

// The files one photo gets.
struct PhotoFiles {
    std::string Thumb;
    std::string Body;
    std::string Page;
};

PhotoFiles FilesOf(const std::string& namePrefix, int number) {
    const std::string stem = PhotoStem(namePrefix, number);
    return {ThumbFileName(stem), BodyFileName(stem), PageFileName(stem)};
}

// An output name from a file-name prefix holding "/" goes into a folder of the photo folder,
// never through a link or a ".." out of it: it fails as its creation would, a picture with
// EFCreateError, a page with the I/O error.
void CheckInside(const std::string& folder, const std::string& name, bool page) {
    if (const int error = OutsideFolderError(folder, name)) {
        if (page) throw EInOutError(error);
        throw EFCreateError(folder + name, error);
    }
}

// One run from its settings to its closed index: what follows from the settings, the working
// objects, the open index page and the photos worked on. Made once the window has the settings
// read; each photo is reported, loaded, written and added to the index in list order.
class AlbumRun {
  public:
    AlbumRun(const RunContext& ctx, RunWindow& window, const AlbumSettings& settings)
        : ctx_(ctx),
          window_(window),
          settings_(settings),
          thumbSide_(ThumbSide(settings)),
          bodySide_(BodySide(settings)),
          makeBody_(settings.LinkTarget == LinkChoice::CreatedFile),
          request_{ctx.Photo.DisplayDepth(), thumbSide_, bodySide_, makeBody_},
          thumbJpeg_(settings.ThumbDepth),
          bodyJpeg_(settings.BodyDepth) {
        index_.BeginIndexPage(ctx.PhotoFolder, settings,
                              ColumnCount(settings.ScreenWidth, thumbSide_));
        const int photoCount = static_cast<int>(ctx.Photos.size());
        for (int number = 0; number < photoCount; ++number) {
            if (!IsSkipped(ctx.Photos[static_cast<std::size_t>(number)].Name)) {
                numbers_.push_back(number);
            }
        }
        MapLargeBuffers();
        ctx.Photo.SetMemoryLimit(ctx.MemoryLimit);
    }

    // How many photos the run works on.
    int PhotoCount() const { return static_cast<int>(numbers_.size()); }

    // Every photo on the calling thread: loaded, decoded and written one after the other.
    void RunOnOneThread() {
        for (int number : numbers_) {
            const PhotoEntry& entry = StartPhoto(number);
            ctx_.Photo.LoadPhoto(ctx_.PhotoFolder + entry.DiskName);
            window_.PreviewChanged(ctx_.Photo);
            const PhotoFiles files = FilesOf(settings_.NamePrefix, number);
            const CachedCopies cached = FindCopies(ctx_.Cache, ctx_.Photo.Data(), request_);
            const bool reused = cached.Complete(request_);
            // A photo that cannot be decoded fails before its names are looked at, as in the
            // parallel run. One whose copies were made before (so it decodes) is decoded only for
            // a window that paints it.
            if (!reused || window_.ShowsPreview()) ctx_.Photo.Decoded();
            WriteCopies(files, cached, reused);
            FinishPhoto(entry, files);
        }
    }

    // The photos read, decoded, scaled and encoded ahead by that many worker threads; the calling
    // thread takes each in list order, as the one-thread run would have it, and writes it.
    void RunWithWorkers(int workers) {
        PhotoPipeline pipeline(
            PlanWork(ctx_.PhotoFolder, ctx_.Photos, numbers_, settings_.NamePrefix, makeBody_,
                     DiskNameFacts),
            {ctx_.Photo.DisplayDepth(), thumbSide_, bodySide_, makeBody_, ctx_.MemoryLimit},
            workers, window_.ShowsPreview(), ctx_.Cache);
        for (std::size_t pos = 0; pos < numbers_.size(); ++pos) {
            const int number = numbers_[pos];
            const PhotoEntry& entry = StartPhoto(number);
            PreparedPhoto photo = pipeline.Take(pos);
            AdoptPrepared(pipeline, photo);
            const PhotoFiles files = FilesOf(settings_.NamePrefix, number);
            if (photo.DecodeInHand) {
                // Its memory was free only once the photo in hand gave up its raster: made here,
                // as on one thread.
                pipeline.DecodeInHand(pos, photo, [&] { ctx_.Photo.Decoded(); });
                // A reused photo decoded for the preview writes the copies it was given.
                if (photo.Reused) {
                    photo.Cached.Thumb = std::move(photo.Thumb);
                    photo.Cached.Body = std::move(photo.Body);
                }
                WriteCopies(files, photo.Cached, photo.Reused);
            } else {
                WritePreparedCopies(files, photo);
            }
            FinishPhoto(entry, files);
            pipeline.Written(pos);
        }
    }

    // Closes the index page with its tail, and bounds the cache of copies once per run that added
    // to it.
    void Finish() {
        index_.FinishIndexPage();
        if (ctx_.Cache != nullptr && ctx_.Cache->Grown()) ctx_.Cache->Trim();
    }

  private:
    using Step = PreparedPhoto::Step;

    // Tells the window which photo is about to be worked on.
    const PhotoEntry& StartPhoto(int number) {
        const PhotoEntry& entry = ctx_.Photos[static_cast<std::size_t>(number)];
        window_.PhotoStarted(number, static_cast<int>(ctx_.Photos.size()), entry);
        return entry;
    }

    // Makes a prepared photo the photo in hand, failing as its load or decode did on one thread:
    // a photo that could not be read or whose header is bad leaves the photo in hand.
    void AdoptPrepared(PhotoPipeline& pipeline, PreparedPhoto& photo) {
        if (photo.Failed == Step::Read) std::rethrow_exception(photo.Error);
        std::vector<std::uint8_t> released = ctx_.Photo.Adopt(
            std::move(photo.Data), photo.Width, photo.Height, std::move(photo.Decoded));
        pipeline.Adopted(photo, std::move(released));
        window_.PreviewChanged(ctx_.Photo);
        if (photo.Failed == Step::Decode || photo.Failed == Step::Thumb) {
            std::rethrow_exception(photo.Error);
        }
    }

    // One copy: the cached bytes when reused, else drawn and encoded from the photo in hand.
    void WriteCopy(const std::string& name,
                   const std::optional<std::vector<std::uint8_t>>& cachedCopy, RgbRaster& bitmap,
                   JpegObject& jpeg, int side, bool reused) {
        CheckInside(ctx_.PhotoFolder, name, false);
        if (reused) {
            WriteOutputFile(ctx_.PhotoFolder + name, *cachedCopy);
        } else {
            WriteScaledJpeg(ctx_.Photo, bitmap, jpeg, side, ctx_.PhotoFolder + name);
        }
    }

    // Writes the copies of the photo in hand: those found in the cache when reused, or else made
    // from it (decoded already) and added to the cache.
    void WriteCopies(const PhotoFiles& files, const CachedCopies& found, bool reused) {
        WriteCopy(files.Thumb, found.Thumb, thumbBitmap_, thumbJpeg_, thumbSide_, reused);
        if (makeBody_) {
            WriteCopy(files.Body, found.Body, bodyBitmap_, bodyJpeg_, bodySide_, reused);
        }
        if (!reused) {
            StoreCopies(ctx_.Cache, found, request_, thumbJpeg_.Compressed(),
                        bodyJpeg_.Compressed());
        }
    }

    // Writes the copies a worker encoded; the enlarged one fails here if its making failed.
    void WritePreparedCopies(const PhotoFiles& files, const PreparedPhoto& photo) {
        CheckInside(ctx_.PhotoFolder, files.Thumb, false);
        WriteOutputFile(ctx_.PhotoFolder + files.Thumb, photo.Thumb);
        if (makeBody_) {
            if (photo.Failed == Step::Body) std::rethrow_exception(photo.Error);
            CheckInside(ctx_.PhotoFolder, files.Body, false);
            WriteOutputFile(ctx_.PhotoFolder + files.Body, photo.Body);
        }
    }

    // The photo's pictures are written: its page, its slideshow entry and its index cell.
    void FinishPhoto(const PhotoEntry& entry, const PhotoFiles& files) {
        ctx_.Slideshow.Pages.push_back(files.Page);
        CheckInside(ctx_.PhotoFolder, files.Page, true);
        WritePhotoPage(ctx_.PhotoFolder + files.Page, makeBody_ ? files.Body : entry.DiskName,
                       settings_.Title);
        index_.AddIndexCell(files.Page, files.Thumb, entry.Name);
    }

    const RunContext& ctx_;
    RunWindow& window_;
    const AlbumSettings settings_;
    const int thumbSide_;
    const int bodySide_;
    const bool makeBody_;
    const CopyRequest request_;
    // One bitmap and one encoder for each kind of picture serve the whole run.
    RgbRaster thumbBitmap_;
    JpegObject thumbJpeg_;
    RgbRaster bodyBitmap_;
    JpegObject bodyJpeg_;
    IndexPageWriter index_;
    std::vector<int> numbers_;  // the photos worked on, in list order
};

}  // namespace

void RunAlbum(const RunContext& ctx, RunWindow& window) {
    // The position is reset before anything else, and the table emptied so that a slideshow
    // shows exactly this run's pages and then its index.
    ctx.Slideshow.Position = 0;
    ctx.Slideshow.Pages.clear();
    FailureReport failure(window);

    window.RunStarted();
    const AlbumSettings settings = window.ReadAlbumSettings();
    window.SettingsRead();

    // Memory that cannot be had ends the run with the message for want of resources, made
    // before it was needed.
    try {
        AlbumRun run(ctx, window, settings);
        const int workers = std::min(ctx.Jobs, run.PhotoCount());
        if (workers <= 1) {
            run.RunOnOneThread();
        } else {
            run.RunWithWorkers(workers);
        }
        run.Finish();
    } catch (const std::bad_alloc&) {
        std::rethrow_exception(OutOfResourcesError());
    }
    window.RunFinished();
}

}  // namespace zenfo
