// The loaded photo, box fitting, pixel-selecting scaling and the writing of scaled copies (the
// JPEG codec itself is album/picture/jpeg_codec.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "album/picture/raster.h"
#include "album/settings.h"

namespace zenfo {

class OutputBatch;

namespace detail {
class PreparedDecode;
}

// The size of a photo's copy in a square box: the longer side becomes side; 32-bit arithmetic,
// product first, truncating division; the shorter side at least 1. 0 x 0 for a photo without
// width or height.
BoxSize FitToBox(std::int32_t width, std::int32_t height, std::int32_t side);

// The display colour depth (bits per pixel) where there is no screen to ask.
inline constexpr int kDefaultDisplayDepth = 24;

// The version of the picture code: raise it with every change that alters the pixels or bytes of
// a copy (decoding, conversion, scaling, encoding), so that copies kept from before are not used.
inline constexpr int kPictureVersion = 3;

// Reads a photo file in one piece: the bytes its size gives when opened. EFOpenError when it
// cannot be opened or read; EJPEG "#43" when it holds more or fewer bytes than that size (it
// grows, shrinks, or never ends); empty when it is not a regular file (a FIFO, a device). A file
// that does not begin as a JPEG file does gives only its first two bytes (which the decode fails
// with "#53", as it would fail the whole file); one that would take more than memoryLimit bytes
// is not read: EOutOfResources.
std::vector<std::uint8_t> ReadPhotoFile(const std::string& path,
                                        std::uint64_t memoryLimit = UINT64_MAX);

// Draws the whole source onto the whole target by pixel selection (nearest neighbour), through
// the colour map of an indexed source; the target keeps its Width and Height and takes the
// source's colour profile.
void DrawScaled(const DecodedRaster& source, RgbRaster& target);

// Writes a new file holding bytes for the name path (see ReplacingFile), into batch, or under its
// name at once when batch is nullptr; EFCreateError when it cannot be created, the I/O error when
// the write fails or falls short. Returns the new file's inode number.
std::uint64_t WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                              OutputBatch* batch = nullptr);

// The loaded photo: the bytes of one file and its (upright) size; decoded on first drawing and
// kept for the next copy. A failed load keeps the previous photo.
class LoadedPhoto {
  public:
    explicit LoadedPhoto(int displayDepth = kDefaultDisplayDepth);
    ~LoadedPhoto();
    LoadedPhoto(const LoadedPhoto&) = delete;
    LoadedPhoto& operator=(const LoadedPhoto&) = delete;

    // Reads the file and its JPEG header; nothing is decoded. EFOpenError, EJPEG.
    void LoadPhoto(const std::string& path);
    // Takes over a photo that was read, and perhaps decoded, elsewhere (by a worker of a parallel
    // run): its bytes, its upright size and its decoded raster (nullptr when it was not decoded).
    // Replaces the loaded photo as a successful LoadPhoto does, and gives back the pixel storage
    // of the raster it replaces (empty when there was none) for the decoding of another photo.
    std::vector<std::uint8_t> Adopt(std::vector<std::uint8_t> data, int width, int height,
                                    std::unique_ptr<DecodedRaster> decoded);

    int DisplayDepth() const { return displayDepth_; }
    // The most its decode may need (raster and the library's buffers); beyond it the decode fails
    // with EOutOfResources before anything large is allocated. Half of the physical memory
    // unless set.
    void SetMemoryLimit(std::uint64_t bytes) { memoryLimit_ = bytes; }
    std::uint64_t MemoryLimit() const { return memoryLimit_; }
    bool IsLoaded() const { return loaded_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The photo file's whole content.
    const std::vector<std::uint8_t>& Data() const { return data_; }
    // Narrows the decode that loading prepared to the pixels that copies of these sizes select
    // (see PreparedDecode::SelectFor): the raster then holds only those, for a run whose photo
    // nothing shows. Until the photo is decoded; a decode prepared again decodes every pixel.
    void NarrowTo(const std::vector<BoxSize>& copies);
    // The decoded raster, decoding first when there is none yet.
    const DecodedRaster& Decoded();
    // The decoded raster if the photo has been drawn, else nullptr (for painting a preview).
    const DecodedRaster* DecodedIfReady() const { return decoded_.get(); }
    // The picture a window shows of the photo, made by a run beside its copies (see
    // RunWindow::PreviewSize); nullptr when there is none. Loading another photo drops it.
    const RgbRaster* Preview() const { return preview_.get(); }
    void SetPreview(RgbRaster preview) {
        preview_ = std::make_unique<RgbRaster>(std::move(preview));
    }

  private:
    int displayDepth_;
    std::uint64_t memoryLimit_;
    bool loaded_ = false;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> data_;
    // The decode that loading prepared (its header read), until the photo is decoded.
    std::unique_ptr<detail::PreparedDecode> prepared_;
    std::unique_ptr<DecodedRaster> decoded_;
    std::unique_ptr<RgbRaster> preview_;
    // The pixel storage of the raster that the last load released, which the next decode uses.
    std::vector<std::uint8_t> spare_;
};

// A JPEG encoder object: the pixels it was last given and the bytes of their encoding. It is made
// for a pixel format, which only governs decoding for display; that never happens, so both
// formats write the same and the format is not kept.
class JpegObject {
  public:
    explicit JpegObject(DepthChoice /*pixelFormat*/ = DepthChoice::Depth24) {}
    // Takes the bitmap's pixels and encodes them, dropping the previous encoding.
    void Assign(const RgbRaster& bitmap);
    const std::vector<std::uint8_t>& Compressed() const { return compressed_; }

  private:
    std::vector<std::uint8_t> compressed_;
};

// Fits the loaded photo into a box of side, draws it into bitmap, encodes it with jpeg and writes
// the result to path (into batch, as WriteOutputFile does); returns the file's inode number.
std::uint64_t WriteScaledJpeg(LoadedPhoto& photo, RgbRaster& bitmap, JpegObject& jpeg, int side,
                              const std::string& path, OutputBatch* batch = nullptr);

}  // namespace zenfo
