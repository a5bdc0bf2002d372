// The loaded photo, box fitting, pixel-selecting scaling and the writing of scaled copies.
#include "album/picture/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "album/errors.h"
#include "album/picture/jpeg_codec.h"
#include "album/picture/pixel_selection.h"
#include "album/run/memory_budget.h"
#include "album/run/output_file.h"

namespace zenfo {

namespace {

// Files up to this size that are no JPEG file are read whole, as photos are.
constexpr std::uint64_t kSmallFile = std::uint64_t{64} << 10;

// Resizes a raster's pixels; EOutOfResources when the memory is not there.
void ResizeOrFail(std::vector<std::uint8_t>& pixels, std::size_t size) {
    try {
        pixels.resize(size);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
}

}  // namespace

BoxSize FitToBox(std::int32_t width, std::int32_t height, std::int32_t side) {
    // The product is formed first and the division truncates. Every box side in use times every
    // JPEG frame side fits in 32 bits; 64 bits only keep other arguments defined.
    // A sliver's shorter side would come out as 0 pixels, an empty file no browser shows: it
    // gets 1 pixel, so every photo has a picture.
    if (width <= 0 || height <= 0) return {};
    if (height > width) {
        return {std::max<std::int32_t>(
                    1, static_cast<std::int32_t>(std::int64_t{side} * width / height)),
                side};
    }
    return {side, std::max<std::int32_t>(
                      1, static_cast<std::int32_t>(std::int64_t{side} * height / width))};
}

std::vector<std::uint8_t> ReadPhotoFile(const std::string& path, std::uint64_t memoryLimit) {
    // O_NONBLOCK: a photo that has become a FIFO since the scan does not wait for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsOpen()) throw EFOpenError(path, errno);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) throw EFOpenError(path, errno);
    // A folder cannot be read, as read() would say. Only a regular file has a size to read;
    // anything else (a FIFO, a device swapped in after the scan) reads as empty and so fails
    // like an empty photo, never waiting or streaming.
    if (S_ISDIR(info.st_mode)) throw EFOpenError(path, EISDIR);
    if (!S_ISREG(info.st_mode)) return {};
    // What the file holds when opened, then a probe past it, so that a file that grows (or that
    // reports a size it does not keep to, as files under /proc do) is seen without reading on.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Reads into buffer; the byte count, 0 at the end of the file.
    auto readSome = [&](std::uint8_t* buffer, std::size_t count) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(fd.Get(), buffer, count);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) throw EFOpenError(path, errno);
        }
    };
    // Reads count bytes into buffer, fewer only at the end of the file.
    auto readFully = [&](std::uint8_t* buffer, std::size_t count) -> std::size_t {
        std::size_t used = 0;
        while (used < count) {
            const std::size_t n = readSome(buffer + used, count - used);
            if (n == 0) break;
            used += n;
        }
        return used;
    };
    // A JPEG file begins with its start-of-image marker, and the library fails any file that
    // does not (JPEG エラー #53) on its first two bytes: of a large one (a video, a disk image)
    // those are all that is read. A small one is read on as a photo is, so that a file that is
    // not what its size says (as under /proc and /sys) still fails as such.
    std::uint8_t head[2] = {};
    const std::size_t headBytes =
        size > 0 ? readFully(head, static_cast<std::size_t>(std::min<std::uint64_t>(size, 2))) : 0;
    const bool jpeg = headBytes < 2 || (head[0] == 0xFF && head[1] == 0xD8);
    if (!jpeg && size > kSmallFile) return std::vector<std::uint8_t>(head, head + 2);
    // The photo's bytes count in the memory its decode may have; a photo that alone takes more
    // is not read.
    if ((jpeg && size > memoryLimit) || size >= std::numeric_limits<std::size_t>::max()) {
        throw EOutOfResources();
    }
    std::vector<std::uint8_t> data;
    ResizeOrFail(data, static_cast<std::size_t>(size));
    std::copy_n(head, headBytes, data.begin());
    std::size_t used = headBytes;
    if (headBytes == std::min<std::uint64_t>(size, 2)) {
        used += readFully(data.data() + used, data.size() - used);
    }
    // The probe is a multiple of 8 bytes: some files under /proc take no other reads.
    std::uint8_t probe[64];
    // More or fewer bytes than the size said: the file changed while read, and what was read is
    // no photo that was ever whole on disk.
    if (used != size || readSome(probe, sizeof probe) != 0) throw EJPEG(detail::kInputEndedCode);
    return data;
}

void DrawScaled(const DecodedRaster& source, RgbRaster& target) {
    const int w = target.Width;
    const int h = target.Height;
    target.Profile = source.Profile;
    if (w <= 0 || h <= 0) {
        target.Pixels.clear();
        return;
    }
    const std::size_t sourceBytes = source.Indexed ? 1 : 3;
    if (source.Width <= 0 || source.Height <= 0 ||
        source.Pixels.size() < static_cast<std::size_t>(source.Width) *
                                   static_cast<std::size_t>(source.Height) * sourceBytes) {
        throw std::invalid_argument("DrawScaled: source raster has no pixels");
    }
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
    ResizeOrFail(target.Pixels, rowBytes * static_cast<std::size_t>(h));
    PixelSelection selection;
    try {
        selection = PixelSelection(source.Width, source.Height, w, h);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    // An indexed source draws through a full-size copy of its map, so any index is defined.
    Palette palette{};
    if (source.Indexed) {
        std::copy_n(source.ColourMap.begin(), std::min<std::size_t>(source.ColourMap.size(), 256),
                    palette.begin());
    }

    const std::size_t sourceRowBytes = static_cast<std::size_t>(source.Width) * sourceBytes;
    int previousRow = -1;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = target.Pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        const int sourceRow = selection.PhotoRow(y);
        if (sourceRow == previousRow) {
            // Enlarging repeats a source row: the row above is already the right one.
            std::memcpy(out, out - rowBytes, rowBytes);
            continue;
        }
        previousRow = sourceRow;
        selection.SelectRow(
            source.Pixels.data() + static_cast<std::size_t>(sourceRow) * sourceRowBytes,
            source.Indexed ? &palette : nullptr, out);
    }
}

std::uint64_t WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                              OutputBatch* batch) {
    ReplacingFile file;
    if (!file.Open(path)) {
        const int error = errno;
        throw EFCreateError(path, error);
    }
    // One write; WriteAll goes on only after a short write, to learn why it fell short.
    if (!bytes.empty() &&
        !file.Write(bytes.data(), bytes.size(),
                    batch != nullptr ? batch->RoomMaker() : std::function<bool()>())) {
        const int error = errno;
        throw EInOutError(error);
    }
    if (!(batch == nullptr ? file.Commit() : file.Finish())) {
        const int error = errno;
        throw EInOutError(error);
    }
    const std::uint64_t inode = file.Inode();
    if (batch != nullptr) batch->Add(file);
    return inode;
}

LoadedPhoto::LoadedPhoto(int displayDepth)
    : displayDepth_(displayDepth), memoryLimit_(DefaultMemoryLimit()) {}

LoadedPhoto::~LoadedPhoto() = default;

void LoadedPhoto::LoadPhoto(const std::string& path) {
    std::vector<std::uint8_t> data = ReadPhotoFile(path, memoryLimit_);
    // Empty content is not parsed: its size is 0 x 0 and it fails when first drawn.
    std::unique_ptr<detail::PreparedDecode> prepared;
    if (!data.empty()) prepared = std::make_unique<detail::PreparedDecode>(data, displayDepth_);
    // Only a photo that loaded whole replaces the previous one. The prepared decode reads the
    // data's buffer, which moves with the vector.
    data_ = std::move(data);
    prepared_ = std::move(prepared);
    width_ = prepared_ ? prepared_->Header().Width : 0;
    height_ = prepared_ ? prepared_->Header().Height : 0;
    if (decoded_) spare_ = std::move(decoded_->Pixels);
    decoded_.reset();
    preview_.reset();
    loaded_ = true;
}

std::vector<std::uint8_t> LoadedPhoto::Adopt(std::vector<std::uint8_t> data, int width, int height,
                                             std::unique_ptr<DecodedRaster> decoded) {
    std::vector<std::uint8_t> released;
    if (decoded_) released = std::move(decoded_->Pixels);
    prepared_.reset();
    data_ = std::move(data);
    width_ = width;
    height_ = height;
    decoded_ = std::move(decoded);
    preview_.reset();
    loaded_ = true;
    return released;
}

void LoadedPhoto::NarrowTo(const std::vector<BoxSize>& copies) {
    if (prepared_) prepared_->SelectFor(copies);
}

const DecodedRaster& LoadedPhoto::Decoded() {
    if (!loaded_) throw std::logic_error("LoadedPhoto::Decoded: no photo loaded");
    if (!decoded_) {
        // The decode loading prepared serves once; after it, or for adopted or empty data, the
        // photo is prepared again (and fails again as it did).
        std::unique_ptr<detail::PreparedDecode> prepared = std::move(prepared_);
        if (!prepared) prepared = std::make_unique<detail::PreparedDecode>(data_, displayDepth_);
        decoded_ =
            std::make_unique<DecodedRaster>(prepared->Decode(memoryLimit_, std::move(spare_)));
    }
    return *decoded_;
}

void JpegObject::Assign(const RgbRaster& bitmap) {
    compressed_ = EncodeJpeg(bitmap);
}

std::uint64_t WriteScaledJpeg(LoadedPhoto& photo, RgbRaster& bitmap, JpegObject& jpeg, int side,
                              const std::string& path, OutputBatch* batch) {
    // Decoding comes first so that a photo of length 0 fails as a damaged one before its size
    // of 0 x 0 is fitted. A copy with no width or height still decodes the photo.
    const DecodedRaster& decoded = photo.Decoded();
    const BoxSize size = FitToBox(photo.Width(), photo.Height(), side);
    bitmap.Width = size.Width;
    bitmap.Height = size.Height;
    DrawScaled(decoded, bitmap);
    jpeg.Assign(bitmap);
    return WriteOutputFile(path, jpeg.Compressed(), batch);
}

}  // namespace zenfo
