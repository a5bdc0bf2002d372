#include "album/run.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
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

// Both texts begin with a space on purpose (an ASCII one, an ideographic one): it sets them off
// from the label's edge in the window.
const char* const kRunFinishedText = " サムネイルの作成が終了しました。";
const char* const kChooseFolderText = "　写真のあるフォルダを指定してください→";

std::string ProgressText(const std::string& name) {
    return name + "を処理しています";
}

namespace {

// Entries whose first two bytes read "S_" in any case are passed over.
bool IsSkipped(const std::string& name) {
    return AsciiUpper(name.substr(0, 2)) == "S_";
}

// Puts the window back as a finished run leaves it; on failure the progress text stays.
void RestoreWindow(RunWindow& window, const std::string& photoFolder, bool finished) {
    window.Show(RunControl::SelectFolder);
    window.Enable(RunControl::MakeThumbNail);
    window.Hide(RunControl::MakeThumbNail);
    window.Hide(RunControl::Image1);
    if (finished) window.SetText(RunControl::Label5, kRunFinishedText);
    window.SetText(RunControl::Label1, kChooseFolderText);
    window.SetText(RunControl::Label2, photoFolder);
    window.Show(RunControl::Label4);
    window.Show(RunControl::Memo1);
}

// When a run ends by an exception, restores the window and tells it, without catching anything.
class FailureGuard {
  public:
    FailureGuard(RunWindow& window, const std::string& photoFolder)
        : window_(window), photoFolder_(photoFolder), exceptions_(std::uncaught_exceptions()) {}
    ~FailureGuard() {
        if (std::uncaught_exceptions() > exceptions_) {
            RestoreWindow(window_, photoFolder_, false);
            window_.RunFailed();
        }
    }
    FailureGuard(const FailureGuard&) = delete;
    FailureGuard& operator=(const FailureGuard&) = delete;

  private:
    RunWindow& window_;
    const std::string& photoFolder_;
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

}  // namespace

void RunAlbum(const RunContext& ctx, RunWindow& window) {
    // The position is reset before anything else, and the table emptied so that a slideshow
    // shows exactly this run's pages and then its index.
    ctx.Slideshow.Position = 0;
    ctx.Slideshow.Pages.clear();
    FailureGuard guard(window, ctx.PhotoFolder);

    window.Hide(RunControl::Label4);
    window.Hide(RunControl::Memo1);

    const AlbumSettings settings = window.ReadAlbumSettings();
    const int thumbSide = ThumbSide(settings);
    const int columnCount = ColumnCount(settings.ScreenWidth, thumbSide);
    const int bodySide = BodySide(settings);
    const bool makeBody = settings.LinkTarget == LinkChoice::CreatedFile;

    window.Hide(RunControl::SelectFolder);
    window.Disable(RunControl::MakeThumbNail);
    window.Show(RunControl::Image1);
    window.Show(RunControl::Label5);

    // One bitmap and one encoder for each kind of picture serve the whole run.
    RgbRaster thumbBitmap;
    JpegObject thumbJpeg(settings.ThumbDepth);
    RgbRaster bodyBitmap;
    JpegObject bodyJpeg(settings.BodyDepth);

    IndexPageWriter index;
    index.BeginIndexPage(ctx.PhotoFolder, settings, columnCount);

    const int photoCount = static_cast<int>(ctx.Photos.size());
    std::vector<int> numbers;  // the photos worked on, in list order
    for (int number = 0; number < photoCount; ++number) {
        if (!IsSkipped(ctx.Photos[static_cast<std::size_t>(number)].Name)) {
            numbers.push_back(number);
        }
    }

    auto showProgress = [&](int number, const PhotoEntry& entry) {
        window.Progress(number, photoCount);
        window.SetText(RunControl::Label5, ProgressText(entry.Name));
        window.Repaint();
    };
    // The photo's pictures are written: its page, its slideshow entry and its index cell.
    auto finishPhoto = [&](const PhotoEntry& entry, const PhotoFiles& files) {
        ctx.Slideshow.Pages.push_back(files.Page);
        CheckInside(ctx.PhotoFolder, files.Page, true);
        WritePhotoPage(ctx.PhotoFolder + files.Page, makeBody ? files.Body : entry.DiskName,
                       settings.Title);
        index.AddIndexCell(files.Page, files.Thumb, entry.Name);
    };

    // Writes the copies of the photo in hand: those found in the cache when reused, or else made
    // from it (decoded already) and added to the cache.
    const CopyRequest request{ctx.Photo.DisplayDepth(), thumbSide, bodySide, makeBody};
    // One copy: the cached bytes when reused, else drawn and encoded from the photo in hand.
    auto writeCopy = [&](const std::string& name, const auto& cachedCopy, RgbRaster& bitmap,
                         JpegObject& jpeg, int side, bool reused) {
        CheckInside(ctx.PhotoFolder, name, false);
        if (reused) {
            WriteOutputFile(ctx.PhotoFolder + name, *cachedCopy);
        } else {
            WriteScaledJpeg(ctx.Photo, bitmap, jpeg, side, ctx.PhotoFolder + name);
        }
    };
    auto writeCopies = [&](const PhotoFiles& files, const CachedCopies& found, bool reused) {
        writeCopy(files.Thumb, found.Thumb, thumbBitmap, thumbJpeg, thumbSide, reused);
        if (makeBody) writeCopy(files.Body, found.Body, bodyBitmap, bodyJpeg, bodySide, reused);
        if (!reused) {
            StoreCopies(ctx.Cache, found, request, thumbJpeg.Compressed(), bodyJpeg.Compressed());
        }
    };
    MapLargeBuffers();
    ctx.Photo.SetMemoryLimit(ctx.MemoryLimit);
    const int workers = std::min<int>(ctx.Jobs, static_cast<int>(numbers.size()));
    if (workers <= 1) {
        for (int number : numbers) {
            const PhotoEntry& entry = ctx.Photos[static_cast<std::size_t>(number)];
            showProgress(number, entry);
            ctx.Photo.LoadPhoto(ctx.PhotoFolder + entry.DiskName);
            window.PreviewChanged(ctx.Photo);
            const PhotoFiles files = FilesOf(settings.NamePrefix, number);
            const CachedCopies cached = FindCopies(ctx.Cache, ctx.Photo.Data(), request);
            const bool reused = cached.Complete(request);
            // A photo that cannot be decoded fails before its names are looked at, as in the
            // parallel run. One whose copies were made before (so it decodes) is decoded only for
            // a window that paints it.
            if (!reused || window.ShowsPreview()) ctx.Photo.Decoded();
            writeCopies(files, cached, reused);
            finishPhoto(entry, files);
        }
    } else {
        PhotoPipeline pipeline(
            PlanWork(ctx.PhotoFolder, ctx.Photos, numbers, settings.NamePrefix, makeBody,
                     DiskNameFacts),
            {ctx.Photo.DisplayDepth(), thumbSide, bodySide, makeBody, ctx.MemoryLimit}, workers,
            window.ShowsPreview(), ctx.Cache);
        using Step = PreparedPhoto::Step;
        for (std::size_t pos = 0; pos < numbers.size(); ++pos) {
            const int number = numbers[pos];
            const PhotoEntry& entry = ctx.Photos[static_cast<std::size_t>(number)];
            showProgress(number, entry);
            PreparedPhoto photo = pipeline.Take(pos);
            // A photo that could not be read or whose header is bad leaves the photo in hand.
            if (photo.Failed == Step::Read) std::rethrow_exception(photo.Error);
            std::vector<std::uint8_t> released = ctx.Photo.Adopt(
                std::move(photo.Data), photo.Width, photo.Height, std::move(photo.Decoded));
            pipeline.Adopted(photo, std::move(released));
            window.PreviewChanged(ctx.Photo);
            if (photo.Failed == Step::Decode || photo.Failed == Step::Thumb) {
                std::rethrow_exception(photo.Error);
            }
            const PhotoFiles files = FilesOf(settings.NamePrefix, number);
            if (photo.DecodeInHand) {
                // Its memory was free only once the photo in hand gave up its raster: made here,
                // as on one thread.
                pipeline.DecodeInHand(pos, photo, [&] { ctx.Photo.Decoded(); });
                // A reused photo decoded for the preview writes the copies it was given.
                if (photo.Reused) {
                    photo.Cached.Thumb = std::move(photo.Thumb);
                    photo.Cached.Body = std::move(photo.Body);
                }
                writeCopies(files, photo.Cached, photo.Reused);
                finishPhoto(entry, files);
                pipeline.Written(pos);
                continue;
            }
            CheckInside(ctx.PhotoFolder, files.Thumb, false);
            WriteOutputFile(ctx.PhotoFolder + files.Thumb, photo.Thumb);
            if (makeBody) {
                if (photo.Failed == Step::Body) std::rethrow_exception(photo.Error);
                CheckInside(ctx.PhotoFolder, files.Body, false);
                WriteOutputFile(ctx.PhotoFolder + files.Body, photo.Body);
            }
            finishPhoto(entry, files);
            pipeline.Written(pos);
        }
    }

    index.FinishIndexPage();
    // Bounded once per run that added to it.
    if (ctx.Cache != nullptr && ctx.Cache->Grown()) ctx.Cache->Trim();
    RestoreWindow(window, ctx.PhotoFolder, true);
}

}  // namespace zenfo
