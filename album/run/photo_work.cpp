#include "album/run/photo_work.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "album/errors.h"
#include "album/picture/picture.h"
#include "album/picture/pixel_selection.h"

namespace zenfo {

namespace {

// Memory a decode takes besides its raster and the library's whole-image buffers, held until its
// copies are encoded: the library's own structures and row buffers (some dozens of rows), the
// copies' pixel selections and their encodings.
constexpr std::uint64_t kDecoderBytes = std::uint64_t{192} << 10;
constexpr std::uint64_t kRowBytesPerPixel = 96;

// The bytes of the bitmap of a copy of size.
std::uint64_t BitmapBytes(BoxSize size) {
    return static_cast<std::uint64_t>(size.Width) * static_cast<std::uint64_t>(size.Height) * 3;
}

// An encoded copy that waits for the writer takes no more memory than its bytes: the encoder's
// buffer starts at a guess of a quarter of the bitmap, for a small copy many times its bytes.
std::vector<std::uint8_t> Fitted(std::vector<std::uint8_t> encoded) {
    if (encoded.capacity() > encoded.size() + encoded.size() / 4 + 4096) encoded.shrink_to_fit();
    return encoded;
}

// A scaled copy fitted to size and encoded, as WriteScaledJpeg makes it.
std::vector<std::uint8_t> ScaledCopy(const DecodedRaster& decoded, BoxSize size,
                                     RgbRaster& bitmap) {
    bitmap.Width = size.Width;
    bitmap.Height = size.Height;
    DrawScaled(decoded, bitmap);
    return Fitted(EncodeJpeg(bitmap));
}

// Makes scaled copies from the rows of a decode as they come, selecting pixels as DrawScaled
// does, so that no raster of the whole photo is needed.
class CopyMaker final : public detail::RowSink {
  public:
    CopyMaker(int width, int height) : width_(width), height_(height) {}

    // Adds a copy of size into bitmap; false when its pixels cannot be had.
    bool Add(BoxSize size, RgbRaster& bitmap) {
        Target& t = targets_[count_++];
        t.Bitmap = &bitmap;
        bitmap.Width = size.Width;
        bitmap.Height = size.Height;
        if (size.Width <= 0 || size.Height <= 0) {
            bitmap.Pixels.clear();
            return true;
        }
        try {
            bitmap.Pixels.resize(static_cast<std::size_t>(size.Width) * size.Height * 3);
            t.Selection = PixelSelection(width_, height_, size.Width, size.Height);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void Profile(const ColourProfile& profile) noexcept override {
        for (std::size_t i = 0; i < count_; ++i) targets_[i].Bitmap->Profile = profile;
    }

    void Begin(int width, int height, const Palette& colourMap, int colours) noexcept override {
        // The copies were planned for the size in the photo's header; any other output is
        // left alone (and Check reports it).
        matches_ = width == width_ && height == height_;
        palette_ = colours > 0 ? &colourMap : nullptr;
    }

    void Row(const std::uint8_t* pixels, int y) noexcept override {
        if (!matches_) return;
        for (std::size_t i = 0; i < count_; ++i) {
            Target& t = targets_[i];
            const std::size_t rowBytes = static_cast<std::size_t>(t.Bitmap->Width) * 3;
            // Every copy row that selects this photo row (several when enlarging).
            while (t.Next < t.Selection.Height() && t.Selection.PhotoRow(t.Next) == y) {
                std::uint8_t* out =
                    t.Bitmap->Pixels.data() + static_cast<std::size_t>(t.Next) * rowBytes;
                t.Selection.SelectRow(pixels, palette_, out);
                ++t.Next;
            }
        }
    }

    // After the decode: every row of every copy is filled.
    void Check() const {
        for (std::size_t i = 0; i < count_; ++i) {
            if (targets_[i].Next != targets_[i].Selection.Height()) {
                throw std::logic_error("CopyMaker: the decode left rows of a copy unfilled");
            }
        }
    }

  private:
    struct Target {
        RgbRaster* Bitmap = nullptr;
        PixelSelection Selection;  // empty for a copy without pixels
        int Next = 0;              // the first copy row not yet filled
    };
    int width_;
    int height_;
    std::array<Target, 3> targets_;  // the thumbnail, the enlarged copy, the preview picture
    std::size_t count_ = 0;
    bool matches_ = false;
    const Palette* palette_ = nullptr;  // the decode's colour map, when it is indexed
};

}  // namespace

std::exception_ptr CurrentError(bool& wantOfMemory) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        wantOfMemory = true;
        return OutOfResourcesError();
    } catch (const EOutOfResources&) {
        wantOfMemory = true;
        return std::current_exception();
    } catch (...) {
        return std::current_exception();
    }
}

std::uint64_t PreparedPhoto::CopyBytes() const {
    const std::uint64_t preview =
        Preview.capacity() + (Cached.Preview ? Cached.Preview->capacity() : 0);
    if (Reused) {
        return (Cached.Thumb ? Cached.Thumb->capacity() : 0) +
               (Cached.Body ? Cached.Body->capacity() : 0) + preview;
    }
    return Thumb.capacity() + Body.capacity() + preview;
}

bool PhotoWork::Read(const WorkItem& item, PreparedPhoto& photo) const {
    const std::string& path = item.Path;
    using Step = PreparedPhoto::Step;
    Step step = Step::Read;
    // The one place that catches: a worker's exception belongs to the calling thread, which
    // raises it when this photo's turn comes.
    try {
        // Without a window to show it, a photo whose file has not changed since the cache
        // recorded it and whose copies are all there is not even read.
        std::optional<std::string> identity;
        if (cache_ != nullptr && !keepRasters_) {
            const auto [thumb, body] =
                copyPaths_ ? copyPaths_(item.Number) : std::pair<std::string, std::string>();
            if (std::optional<UnchangedPhoto> unchanged =
                    FindUnchangedPhoto(*cache_, path, request_, thumb, body)) {
                photo.Width = unchanged->Photo.Width;
                photo.Height = unchanged->Photo.Height;
                photo.Cached = std::move(unchanged->Copies);
                photo.Reused = true;
                return true;
            }
            identity = cache_->SettledIdentity(path);
        }
        photo.Data = ReadPhotoFile(path, memoryLimit_);
        // Empty content is not parsed: 0 x 0, failing when decoded, as in LoadPhoto.
        if (!photo.Data.empty()) {
            // Its header is read here, once; the decode goes on from it.
            photo.Prepared =
                std::make_unique<detail::PreparedDecode>(photo.Data, request_.DisplayDepth);
            photo.Width = photo.Prepared->Header().Width;
            photo.Height = photo.Prepared->Header().Height;
            step = Step::Decode;
            photo.Memory = photo.Prepared->Memory();
            // A photo whose copies are all in the cache is reused: decoded only for a window
            // that shows it.
            photo.Cached = FindCopies(cache_, photo.Data, request_);
            photo.Reused = photo.Cached.Complete(request_);
            // What was read is what the file held if its identity did not change.
            if (identity && cache_->SettledIdentity(path) == identity) {
                cache_->Remember(*identity, {photo.Cached.Photo, photo.Width, photo.Height});
            }
        }
    } catch (...) {
        photo.Error = CurrentError(photo.WantOfMemory);
        photo.Failed = step;
        return false;
    }
    return true;
}

WorkMemory PhotoWork::Needs(const PreparedPhoto& photo) const {
    WorkMemory needs;
    // A photo whose copies are made from its rows as they come keeps no raster.
    needs.Raster = Streams(photo) ? 0 : photo.Memory.Raster;
    needs.Library = photo.Memory.Library;
    needs.Thumb = BitmapBytes(FitToBox(photo.Width, photo.Height, request_.ThumbSide));
    if (request_.MakeBody) {
        needs.Body = BitmapBytes(FitToBox(photo.Width, photo.Height, request_.BodySide));
    }
    // The encodings are a quarter of a bitmap at first.
    const auto side = static_cast<std::uint64_t>(std::max(photo.Width, photo.Height));
    needs.Working =
        kDecoderBytes + side * kRowBytesPerPixel + (needs.Thumb + needs.Body) / 4 + 4096;
    // The window's preview picture, drawn beside the copies.
    if (MakesPreview(photo)) needs.Working += BitmapBytes(request_.Preview);
    return needs;
}

void PhotoWork::Decode(PreparedPhoto& photo, PhotoStorage& storage, detail::CancelFlag cancel,
                       const std::function<void()>& libraryReleased) const {
    RgbRaster thumbBitmap;
    RgbRaster bodyBitmap;
    thumbBitmap.Pixels = std::move(storage.Thumb);
    bodyBitmap.Pixels = std::move(storage.Body);
    DecodeInto(photo, std::move(storage.Raster), thumbBitmap, bodyBitmap, cancel, libraryReleased);
    storage.Thumb = std::move(thumbBitmap.Pixels);
    storage.Body = std::move(bodyBitmap.Pixels);
}

void PhotoWork::DecodeInto(PreparedPhoto& photo, std::vector<std::uint8_t> raster,
                           RgbRaster& thumbBitmap, RgbRaster& bodyBitmap, detail::CancelFlag cancel,
                           const std::function<void()>& libraryReleased) const {
    using Step = PreparedPhoto::Step;
    Step step = Step::Decode;
    try {
        if (Streams(photo) &&
            DecodeStreamed(photo, thumbBitmap, bodyBitmap, cancel, libraryReleased)) {
            photo.Failed = Step::Done;
            return;
        }
        std::unique_ptr<detail::PreparedDecode> prepared = TakePrepared(photo);
        // A raster that nothing shows needs only the pixels its copies take.
        if (!keepRasters_) prepared->SelectFor(CopySizes(photo.Width, photo.Height, request_));
        photo.Decoded = std::make_unique<DecodedRaster>(
            prepared->Decode(memoryLimit_, std::move(raster), cancel));
        libraryReleased();
        if (MakesPreview(photo)) {
            step = Step::Thumb;  // drawn with the first copy, failing as it would
            RgbRaster preview;
            preview.Width = request_.Preview.Width;
            preview.Height = request_.Preview.Height;
            DrawScaled(*photo.Decoded, preview);
            photo.Preview = std::move(preview.Pixels);
        }
        // A reused photo is decoded for the window's preview alone.
        if (!photo.Reused) {
            step = Step::Thumb;
            photo.Thumb =
                ScaledCopy(*photo.Decoded, FitToBox(photo.Width, photo.Height, request_.ThumbSide),
                           thumbBitmap);
            if (request_.MakeBody) {
                step = Step::Body;
                photo.Body =
                    ScaledCopy(*photo.Decoded,
                               FitToBox(photo.Width, photo.Height, request_.BodySide), bodyBitmap);
            }
        }
        step = Step::Done;
    } catch (...) {
        photo.Error = CurrentError(photo.WantOfMemory);
        // A failure in the encoding of streamed copies has set its own step.
        if (photo.Failed != Step::Done) step = photo.Failed;
    }
    photo.Failed = step;
}

// The photo's prepared decode, taken for decoding: the one its header was read with, or one made
// now for a photo put aside, and for empty data (which then fails as LoadPhoto's does).
std::unique_ptr<detail::PreparedDecode> PhotoWork::TakePrepared(PreparedPhoto& photo) const {
    if (photo.Prepared) return std::move(photo.Prepared);
    return std::make_unique<detail::PreparedDecode>(photo.Data, request_.DisplayDepth);
}

// Whether the copies of the photo are made from its rows as they are decoded, keeping no raster:
// when nothing shows the photo in hand and its rows are its upright rows.
bool PhotoWork::Streams(const PreparedPhoto& photo) const {
    return !keepRasters_ && photo.Memory.RowsUpright && !photo.Data.empty();
}

// Decodes the photo into its copies row by row. False, having done nothing, when the working
// bitmaps cannot be had first (the decode with a raster then fails, or not, where the one-thread
// run does). Decoding failures leave as exceptions.
bool PhotoWork::DecodeStreamed(PreparedPhoto& photo, RgbRaster& thumbBitmap, RgbRaster& bodyBitmap,
                               detail::CancelFlag cancel,
                               const std::function<void()>& libraryReleased) const {
    CopyMaker maker(photo.Width, photo.Height);
    // A reused photo is decoded for the window's preview picture alone.
    const bool copies = !photo.Reused;
    RgbRaster preview;
    if ((copies &&
         !maker.Add(FitToBox(photo.Width, photo.Height, request_.ThumbSide), thumbBitmap)) ||
        (copies && request_.MakeBody &&
         !maker.Add(FitToBox(photo.Width, photo.Height, request_.BodySide), bodyBitmap)) ||
        (MakesPreview(photo) && !maker.Add(request_.Preview, preview))) {
        return false;
    }
    std::unique_ptr<detail::PreparedDecode> prepared = TakePrepared(photo);
    prepared->SelectFor(CopySizes(photo.Width, photo.Height, request_));
    prepared->DecodeRows(memoryLimit_, maker, cancel);
    maker.Check();
    libraryReleased();
    photo.Preview = std::move(preview.Pixels);
    if (!copies) return true;
    photo.Failed = PreparedPhoto::Step::Thumb;
    photo.Thumb = Fitted(EncodeJpeg(thumbBitmap));
    if (request_.MakeBody) {
        photo.Failed = PreparedPhoto::Step::Body;
        photo.Body = Fitted(EncodeJpeg(bodyBitmap));
    }
    return true;
}

}  // namespace zenfo
