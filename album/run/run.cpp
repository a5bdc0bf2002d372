#include "album/run/run.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "album/pages/names.h"
#include "album/pages/pages.h"
#include "album/pages/text.h"
#include "album/run/output_file.h"
#include "album/run/photo_pipeline.h"
#include "album/run/write_plan.h"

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

// Stops the run when the user has asked it to.
void CheckInterrupt(const RunContext& ctx) {
    if (ctx.Interrupt != nullptr && ctx.Interrupt->load(std::memory_order_relaxed)) {
        throw ERunInterrupted();
    }
}

// Stops the run before it writes anything when a page's name holds a page that this program did
// not make: index.html first, then each photo page's name.
void CheckPagesReplaceable(const std::string& folder, const std::string& namePrefix,
                           const std::vector<int>& numbers) {
    if (!MayReplacePage(folder + "index.html", PageKind::Index)) {
        throw EForeignPage(folder + "index.html");
    }
    for (int number : numbers) {
        const std::string page = folder + PageFileName(PhotoStem(namePrefix, number));
        if (!MayReplacePage(page, PageKind::Photo)) throw EForeignPage(page);
    }
}

// Reads the file at path if it is still the file of that inode number.
std::optional<std::vector<std::uint8_t>> ReadOwnFile(const std::string& path, std::uint64_t inode) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!file.IsOpen() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_ino) != inode) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Copies a run made that the cache did not have. They go into the cache from the album's own
// files once these are in place: the cache never takes the room the album needs, and a failed
// run adds nothing. A copy's file is known by its inode, so that one replaced since (by a later
// photo of the same name) is not taken for it.
class NewCopies {
  public:
    NewCopies(const CopyCache* cache, const CopyRequest& request)
        : cache_(cache), request_(request) {}

    void Add(const CachedCopies& found, const std::string& thumb, std::uint64_t thumbInode,
             const std::string& body, std::uint64_t bodyInode) {
        if (cache_ == nullptr) return;
        if (!found.Thumb)
            copies_.push_back({CopyKeyOf(found.Photo, request_.ThumbSide, request_.DisplayDepth),
                               thumb, thumbInode});
        if (request_.MakeBody && !found.Body) {
            copies_.push_back({CopyKeyOf(found.Photo, request_.BodySide, request_.DisplayDepth),
                               body, bodyInode});
        }
    }

    // Stores the copies whose files still hold them.
    void Store() {
        for (const Copy& copy : copies_) {
            if (const auto bytes = ReadOwnFile(copy.Path, copy.Inode)) {
                cache_->Store(copy.Key, *bytes);
            }
        }
        copies_.clear();
    }

  private:
    struct Copy {
        CopyKey Key;
        std::string Path;
        std::uint64_t Inode;
    };
    const CopyCache* cache_;
    const CopyRequest request_;
    std::vector<Copy> copies_;
};

// The album's pictures that held their copies before the run: once the album's files are in
// place, the cache records each by its file's identity, so that the next run knows it holds its
// copy without reading it (or the copy). The identity is taken, settled, before the file is
// compared with the copy: a file replaced by the run, or changed by anyone after that, has
// another identity from then on, so a record can only ever name the file that held the copy. Only
// the files still there under their identity are recorded: a record of a file the run replaced
// would name nothing.
class PlacedCopies {
  public:
    PlacedCopies(const CopyCache* cache, int displayDepth)
        : cache_(cache), displayDepth_(displayDepth) {}

    // Before the copy of the photo in a box of side is written to path.
    void Before(const std::string& path, const ContentHash& photo, int side) {
        if (cache_ == nullptr) return;
        if (std::optional<std::string> identity = cache_->SettledIdentity(path, false)) {
            copies_.push_back({std::move(*identity), CopyKeyOf(photo, side, displayDepth_), path});
        }
    }

    void Record() {
        for (const Copy& copy : copies_) {
            if (cache_->SettledIdentity(copy.Path, false) == copy.Identity) {
                cache_->RememberOutput(copy.Identity, copy.Key);
            }
        }
        copies_.clear();
    }

  private:
    struct Copy {
        std::string Identity;
        CopyKey Key;
        std::string Path;
    };
    const CopyCache* cache_;
    int displayDepth_;
    std::vector<Copy> copies_;
};

// Frees room for the album on a full file system: the cache's entries only save time, so when
// they share the album's file system they go. Whether any went.
bool DropCacheForRoom(const CopyCache* cache, const std::string& folder) {
    if (cache == nullptr) return false;
    struct stat cacheFolder, photoFolder;
    if (::stat(cache->Folder().c_str(), &cacheFolder) != 0 ||
        ::stat(folder.c_str(), &photoFolder) != 0 || cacheFolder.st_dev != photoFolder.st_dev) {
        return false;
    }
    return cache->TrimTo(0);
}

// Bounds the cache of copies at the end of every run that added to it, failed ones included.
class CacheTrim {
  public:
    explicit CacheTrim(const CopyCache* cache) : cache_(cache) {}
    ~CacheTrim() {
        if (cache_ != nullptr && cache_->Grown()) cache_->Trim();
    }
    CacheTrim(const CacheTrim&) = delete;
    CacheTrim& operator=(const CacheTrim&) = delete;

  private:
    const CopyCache* cache_;
};

// One run from its settings to its closed index: what follows from the settings, the working
// objects, the open index page and the photos worked on. Made once the window has the settings
// read; each photo is reported, loaded, written and added to the index in list order.
class AlbumRun {
  public:
    AlbumRun(const RunContext& ctx, RunWindow& window, const AlbumSettings& settings,
             std::vector<int> numbers)
        : ctx_(ctx),
          window_(window),
          settings_(settings),
          request_{ctx.Photo.DisplayDepth(), ThumbSide(settings), BodySide(settings),
                   settings.LinkTarget == LinkChoice::CreatedFile,
                   window.ShowsPreview() ? window.PreviewSize() : BoxSize{}},
          keepRasters_(window.ShowsPreview() && !request_.MakesPreview()),
          thumbJpeg_(settings.ThumbDepth),
          bodyJpeg_(settings.BodyDepth),
          newCopies_(ctx.Cache, request_),
          placed_(ctx.Cache, request_.DisplayDepth),
          numbers_(std::move(numbers)) {
        batch_.SetRoomMaker([this] {
            roomShort_ = true;
            return DropCacheForRoom(ctx_.Cache, ctx_.PhotoFolder);
        });
        index_.BeginIndexPage(ctx.PhotoFolder, settings,
                              ColumnCount(settings.ScreenWidth, request_.ThumbSide), &batch_);
        MapLargeBuffers();
        ctx.Photo.SetMemoryLimit(ctx.MemoryLimit);
    }

    // How many photos the run works on.
    int PhotoCount() const { return static_cast<int>(numbers_.size()); }

    // Every photo on the calling thread: loaded, decoded and written one after the other.
    void RunOnOneThread() {
        for (int number : numbers_) {
            const PhotoEntry& entry = StartPhoto(number);
            const PhotoFiles files = FilesOf(settings_.NamePrefix, number);
            CachedCopies cached = LoadPhoto(ctx_.PhotoFolder + entry.DiskName, number);
            window_.PreviewChanged(ctx_.Photo);
            const bool reused = cached.Complete(request_);
            // Without a raster kept for the window, the decode needs only the pixels that the
            // copies and the preview picture take.
            if (!keepRasters_) {
                ctx_.Photo.NarrowTo(CopySizes(ctx_.Photo.Width(), ctx_.Photo.Height(), request_));
            }
            // A photo that cannot be decoded fails before its names are looked at, as in the
            // parallel run. One whose copies and preview were made before (so it decodes) is
            // decoded only for a window that paints its raster.
            if (!cached.AllFound(request_) || keepRasters_) ctx_.Photo.Decoded();
            KeepPreview(std::move(cached.Preview), {}, cached.Photo);
            WriteCopies(files, cached, reused);
            FinishPhoto(entry, files);
        }
    }

    // The photos read, decoded, scaled and encoded ahead by that many worker threads; the calling
    // thread takes each in list order, as the one-thread run would have it, and writes it.
    void RunWithWorkers(int workers) {
        PhotoPipeline pipeline(PlanWork(ctx_.PhotoFolder, ctx_.Photos, numbers_,
                                        settings_.NamePrefix, request_.MakeBody, DiskNameFacts),
                               request_, ctx_.MemoryLimit, workers, keepRasters_, ctx_.Cache,
                               [this](int number) { return CopyPaths(number); });
        for (std::size_t pos = 0; pos < numbers_.size(); ++pos) {
            const int number = numbers_[pos];
            const PhotoEntry& entry = StartPhoto(number);
            PreparedPhoto photo = pipeline.Take(pos);
            AdoptPrepared(pipeline, photo);
            KeepPreview(std::move(photo.Cached.Preview), std::move(photo.Preview),
                        photo.Cached.Photo);
            const PhotoFiles files = FilesOf(settings_.NamePrefix, number);
            if (photo.DecodeInHand) {
                // Its memory was free only once the photo in hand gave up its raster: decoded
                // here, as on one thread.
                pipeline.DecodeInHand(pos, photo, [&] { ctx_.Photo.Decoded(); });
            }
            if (photo.DecodeInHand && !photo.Reused) {
                // Its copies are made here too.
                WriteCopies(files, photo.Cached, false);
            } else {
                WritePreparedCopies(files, photo);
            }
            FinishPhoto(entry, files);
            pipeline.Written(pos);
        }
    }

    // Closes the index page with its tail and puts every file under its name, index.html last;
    // then the new copies go into the cache.
    void Finish() {
        index_.FinishIndexPage();
        CheckInterrupt(ctx_);
        if (!batch_.Commit()) throw EInOutError(errno);
        // The slideshow shows the pages once they are there; after a failure it has none.
        ctx_.Slideshow.Pages = std::move(pages_);
        newCopies_.Store();
        placed_.Record();
    }

  private:
    using Step = PreparedPhoto::Step;

    // Where the copies of the photo of number go: its thumbnail's path and its enlarged copy's
    // (empty without one).
    std::pair<std::string, std::string> CopyPaths(int number) const {
        const PhotoFiles files = FilesOf(settings_.NamePrefix, number);
        return {ctx_.PhotoFolder + files.Thumb,
                request_.MakeBody ? ctx_.PhotoFolder + files.Body : std::string()};
    }

    // Loads the photo at path as the photo in hand and finds what the cache holds of it. Without
    // a raster kept for the window, a photo whose file has not changed since the cache recorded it
    // and whose copies and preview picture are all there is not even read.
    CachedCopies LoadPhoto(const std::string& path, int number) {
        const CopyCache* cache = ctx_.Cache;
        std::optional<std::string> identity;
        if (cache != nullptr && !keepRasters_) {
            const auto [thumb, body] = CopyPaths(number);
            if (std::optional<UnchangedPhoto> unchanged =
                    FindUnchangedPhoto(*cache, path, request_, thumb, body)) {
                ctx_.Photo.Adopt({}, unchanged->Photo.Width, unchanged->Photo.Height, nullptr);
                return std::move(unchanged->Copies);
            }
            identity = cache->SettledIdentity(path);
        }
        ctx_.Photo.LoadPhoto(path);
        CachedCopies found = FindCopies(cache, ctx_.Photo.Data(), request_);
        // What was read is what the file held if its identity did not change.
        if (identity && !ctx_.Photo.Data().empty() && cache->SettledIdentity(path) == identity) {
            cache->Remember(*identity, {found.Photo, ctx_.Photo.Width(), ctx_.Photo.Height()});
        }
        return found;
    }

    // Gives the photo in hand the window's preview picture: the one the cache kept, or the one
    // drawn from its decode (by a worker, or here from the raster), which the cache keeps from
    // now on. Kept at once rather than after the album's files: the picture is no file of the
    // album, and it is not kept once the album has met a full disk.
    void KeepPreview(std::optional<std::vector<std::uint8_t>> kept, std::vector<std::uint8_t> drawn,
                     const ContentHash& photo) {
        if (!request_.MakesPreview()) return;
        RgbRaster picture;
        picture.Width = request_.Preview.Width;
        picture.Height = request_.Preview.Height;
        if (kept) {
            picture.Pixels = std::move(*kept);
        } else {
            if (!drawn.empty()) {
                picture.Pixels = std::move(drawn);
            } else if (const DecodedRaster* raster = ctx_.Photo.DecodedIfReady()) {
                DrawScaled(*raster, picture);
            } else {
                return;
            }
            if (ctx_.Cache != nullptr && !roomShort_) {
                ctx_.Cache->Store(PreviewKeyOf(photo, request_), picture.Pixels);
            }
        }
        ctx_.Photo.SetPreview(std::move(picture));
    }

    // Tells the window which photo is about to be worked on.
    const PhotoEntry& StartPhoto(int number) {
        CheckInterrupt(ctx_);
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
        pipeline.Adopted(std::move(released));
        window_.PreviewChanged(ctx_.Photo);
        if (photo.Failed == Step::Decode || photo.Failed == Step::Thumb) {
            std::rethrow_exception(photo.Error);
        }
    }

    // One copy: nothing when its file is known to hold it already, else the cached bytes when
    // reused, else drawn and encoded from the photo in hand. Returns its file's inode number (0
    // for one in place).
    std::uint64_t WriteCopy(const std::string& name,
                            const std::optional<std::vector<std::uint8_t>>& cachedCopy,
                            bool inPlace, const ContentHash& photo, RgbRaster& bitmap,
                            JpegObject& jpeg, int side, bool reused) {
        CheckInside(ctx_.PhotoFolder, name, false);
        if (inPlace) return 0;
        const std::string path = ctx_.PhotoFolder + name;
        placed_.Before(path, photo, side);
        if (reused) return WriteOutputFile(path, *cachedCopy, &batch_);
        return WriteScaledJpeg(ctx_.Photo, bitmap, jpeg, side, path, &batch_);
    }

    // Writes the copies of the photo in hand: those found in the cache when reused, or else made
    // from it (decoded already) and added to the cache.
    void WriteCopies(const PhotoFiles& files, const CachedCopies& found, bool reused) {
        const std::uint64_t thumb =
            WriteCopy(files.Thumb, found.Thumb, found.ThumbInPlace, found.Photo, thumbBitmap_,
                      thumbJpeg_, request_.ThumbSide, reused);
        std::uint64_t body = 0;
        if (request_.MakeBody) {
            body = WriteCopy(files.Body, found.Body, found.BodyInPlace, found.Photo, bodyBitmap_,
                             bodyJpeg_, request_.BodySide, reused);
        }
        if (!reused) {
            newCopies_.Add(found, ctx_.PhotoFolder + files.Thumb, thumb,
                           ctx_.PhotoFolder + files.Body, body);
        }
    }

    // Writes the copies a worker encoded or found in the cache; the enlarged one fails here if
    // its making failed.
    void WritePreparedCopies(const PhotoFiles& files, const PreparedPhoto& photo) {
        const std::uint64_t thumb =
            WritePrepared(files.Thumb, photo.Cached.ThumbInPlace ? nullptr : &photo.ThumbCopy(),
                          photo, request_.ThumbSide);
        std::uint64_t body = 0;
        if (request_.MakeBody) {
            if (photo.Failed == Step::Body) std::rethrow_exception(photo.Error);
            body = WritePrepared(files.Body, photo.Cached.BodyInPlace ? nullptr : &photo.BodyCopy(),
                                 photo, request_.BodySide);
        }
        if (!photo.Reused) {
            newCopies_.Add(photo.Cached, ctx_.PhotoFolder + files.Thumb, thumb,
                           ctx_.PhotoFolder + files.Body, body);
        }
    }

    // One copy a worker encoded or found (bytes), or none when its file is known to hold it
    // already (nullptr). Returns its file's inode number (0 for one in place).
    std::uint64_t WritePrepared(const std::string& name, const std::vector<std::uint8_t>* bytes,
                                const PreparedPhoto& photo, int side) {
        CheckInside(ctx_.PhotoFolder, name, false);
        if (bytes == nullptr) return 0;
        const std::string path = ctx_.PhotoFolder + name;
        placed_.Before(path, photo.Cached.Photo, side);
        return WriteOutputFile(path, *bytes, &batch_);
    }

    // The photo's pictures are written: its page, its slideshow entry and its index cell.
    void FinishPhoto(const PhotoEntry& entry, const PhotoFiles& files) {
        pages_.push_back(files.Page);
        CheckInside(ctx_.PhotoFolder, files.Page, true);
        WritePhotoPage(ctx_.PhotoFolder + files.Page,
                       request_.MakeBody ? files.Body : entry.DiskName, settings_.Title, &batch_);
        index_.AddIndexCell(files.Page, files.Thumb, entry.Name);
    }

    const RunContext& ctx_;
    RunWindow& window_;
    const AlbumSettings settings_;
    const CopyRequest request_;  // the copies made of each photo
    // The window draws the photo in hand from its raster, which is then kept.
    const bool keepRasters_;
    // The album's files have met a full file system.
    bool roomShort_ = false;
    // One bitmap and one encoder for each kind of picture serve the whole run.
    RgbRaster thumbBitmap_;
    JpegObject thumbJpeg_;
    RgbRaster bodyBitmap_;
    JpegObject bodyJpeg_;
    // The run's files, put under their names together at its end. Before index_, which it
    // outlives, so that an index page not finished is dropped first.
    OutputBatch batch_;
    IndexPageWriter index_;
    NewCopies newCopies_;
    PlacedCopies placed_;
    std::vector<int> numbers_;        // the photos worked on, in list order
    std::vector<std::string> pages_;  // the slideshow's pages, in list order
};

// The photos a run works on: every entry but those passed over, in list order.
std::vector<int> WorkedNumbers(const PhotoList& photos) {
    std::vector<int> numbers;
    const int photoCount = static_cast<int>(photos.size());
    for (int number = 0; number < photoCount; ++number) {
        if (!IsSkipped(photos[static_cast<std::size_t>(number)].Name)) numbers.push_back(number);
    }
    return numbers;
}

}  // namespace

void RunAlbum(const RunContext& ctx, RunWindow& window) {
    // The position is reset before anything else, and the table emptied so that a slideshow
    // shows exactly this run's pages (once they are in place) and then its index.
    ctx.Slideshow.Position = 0;
    ctx.Slideshow.Pages.clear();
    FailureReport failure(window);

    window.RunStarted();
    const AlbumSettings settings = window.ReadAlbumSettings();
    window.SettingsRead();

    // Memory that cannot be had ends the run with the message for want of resources, made
    // before it was needed.
    try {
        // One run at a time writes into a folder; a run killed before left its temporary files.
        const FolderLock lock(ctx.PhotoFolder);
        RemoveLeftTemporaries(ctx.PhotoFolder);
        std::vector<int> numbers = WorkedNumbers(ctx.Photos);
        CheckPagesReplaceable(ctx.PhotoFolder, settings.NamePrefix, numbers);
        const CacheTrim trim(ctx.Cache);

        AlbumRun run(ctx, window, settings, std::move(numbers));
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
