// The JPEG codec: every libjpeg call of the program, under one error guard (jpeglib.h stays in
// jpeg_codec.cpp). DecodeJpeg and EncodeJpeg decode and encode whole pictures; detail:: holds what
// only album/ (and its tests) use: the prepared decode, narrowed or handing its rows on, and its
// checks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "album/picture/pixel_selection.h"
#include "album/picture/raster.h"

namespace zenfo {

// Decodes JPEG data at its full stored size with the album's settings (float DCT, fancy
// upsampling, block smoothing; 236-colour quantization for grayscale files and for display
// depths of 8 or fewer; CMYK/YCCK converted to RGB, through the photo's CMYK profile when it has
// a usable one; Exif orientation applied; a usable RGB profile kept for the copies). EJPEG on a
// fatal library error, for a photo with more than 100 scans and for a photo that declares far
// more pixels than its bytes can hold; EOutOfResources when the raster and the library's buffers
// would need more than half of the physical memory, or cannot be had. The raster's pixels go
// into storage (the pixels of a raster no longer needed) when it is large enough, so that a run
// does not map, fault in and zero fresh memory for every photo.
DecodedRaster DecodeJpeg(const std::vector<std::uint8_t>& data, int displayDepth,
                         std::vector<std::uint8_t> storage = {});

// Encodes an RGB raster as a baseline JFIF file at quality 90 with float DCT, carrying the
// raster's colour profile when it has one; an empty result for a raster without pixels.
std::vector<std::uint8_t> EncodeJpeg(const RgbRaster& raster);

}  // namespace zenfo

namespace zenfo::detail {

// What the header of a photo says: its upright size (Exif orientation applied).
struct JpegHeader {
    int Width = 0;
    int Height = 0;
    int Orientation = 1;  // Exif orientation 1-8; 1 when absent or invalid
};

// The most scans a file may have; a decode fails with EJPEG(kTooManyScansCode) at the next.
inline constexpr int kMaxScans = 100;

// The library's codes for data that are empty, and for data that end before they should (also
// used for a file that holds other bytes than its size said when it was opened).
extern const int kInputEmptyCode;
extern const int kInputEndedCode;

// A decode stopped through its cancel flag. Only the run's own workers cancel decodes, and only
// of photos whose results nobody will take, so it never reaches the user.
class DecodeCancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "decode cancelled"; }
};

// Optional: a flag that, once set, stops a decode under way (DecodeCancelled).
using CancelFlag = const std::atomic<bool>*;

// The memory a decode takes: the raster, and the library's whole-image buffers (which are
// released when the decode ends). Nothing for a decode that fails before it allocates (a photo
// whose colours cannot be converted), so that it is let start and fails as it would on its own.
struct DecodeMemory {
    std::uint64_t Raster = 0;
    std::uint64_t Library = 0;
    bool RowsUpright = false;  // its decoded rows are its upright rows: DecodeRows takes it
};

// Receives the rows of a decode (PreparedDecode). Every call runs inside the library's error
// guard: none may throw, nor leave anything that needs destroying.
class RowSink {
  public:
    // Once, before Begin: the colour profile the rows are in (null: sRGB).
    virtual void Profile(const ColourProfile& profile) noexcept = 0;
    // Once, before the first row: the size of the output, and when it is indexed its colour map
    // with colours entries in use, else colours is 0.
    virtual void Begin(int width, int height, const Palette& colourMap, int colours) noexcept = 0;
    // Where row y may be decoded straight into (width pixels of 3 bytes, or of 1 index when
    // indexed), or nullptr to be handed the row through Row. Asked for row 0 first: a sink gives
    // a place either for every row or for none.
    virtual std::uint8_t* RowInPlace(int /*y*/) noexcept { return nullptr; }
    // Every row not decoded in place, top first: 3 bytes a pixel, or 1 index a pixel. A narrowed
    // decode (PreparedDecode::SelectFor) asks for and hands over only the rows it decodes.
    virtual void Row(const std::uint8_t* pixels, int y) noexcept = 0;

  protected:
    ~RowSink() = default;
};

// A decode made ready: the photo's header read (once) and the decode's settings, checks and
// colour path fixed, so that every way of decoding a photo fails alike and in the same order:
// a damaged header, the declared size, then when decoding the colour conversion, the memory
// limit, the scans. Decodes at most once; what the library holds is released when it has.
class PreparedDecode {
  public:
    // Reads the header of data with the album's settings (see DecodeJpeg). EJPEG on a fatal
    // error, including "#42" for empty data, and "#41" for a photo that declares more pixels than
    // its bytes can hold. data's buffer must outlive it (moving the vector keeps the buffer).
    PreparedDecode(const std::vector<std::uint8_t>& data, int displayDepth);
    ~PreparedDecode();
    PreparedDecode(const PreparedDecode&) = delete;
    PreparedDecode& operator=(const PreparedDecode&) = delete;

    const JpegHeader& Header() const { return header_; }
    const DecodeMemory& Memory() const { return memory_; }

    // Narrows the decode to what copies of these sizes (fitted to the upright photo) take by
    // pixel selection: the stored rows that no copy selects are skipped rather than decoded,
    // wherever the library gives the rows kept the bytes of a whole decode (not when the decode
    // is quantized, whose dithering carries each row's error into the next). A raster decoded so
    // holds only the pixels those copies select, the others keeping what its storage held; a
    // sink is handed only the rows they select. The last row is always decoded, so the photo's
    // data is read to its end and fails exactly as a whole decode would. Before decoding; the
    // number of stored rows the decode will skip (0: it decodes them all).
    std::size_t SelectFor(const std::vector<BoxSize>& copies);

    // Decodes into a raster, its pixels in storage when that is large enough. EJPEG with the
    // library's code for colours that cannot be converted; EOutOfResources before anything
    // large is allocated when the decode with the photo's bytes would need more than
    // memoryLimit; EJPEG for a fatal
    // library error; DecodeCancelled once cancel is set.
    DecodedRaster Decode(std::uint64_t memoryLimit, std::vector<std::uint8_t> storage = {},
                         CancelFlag cancel = nullptr);
    // Decodes as Decode does (same checks, same failures) but hands each row to sink as it comes
    // instead of keeping a raster. Only when Memory().RowsUpright (std::logic_error otherwise).
    void DecodeRows(std::uint64_t memoryLimit, RowSink& sink, CancelFlag cancel = nullptr);

  private:
    class Impl;
    std::unique_ptr<Impl> Take();
    std::unique_ptr<Impl> impl_;  // until it decodes
    JpegHeader header_;
    DecodeMemory memory_;
};

// Prepares and decodes data in one go: DecodeJpeg with an explicit memory limit in bytes.
DecodedRaster DecodeJpegWithin(const std::vector<std::uint8_t>& data, int displayDepth,
                               std::uint64_t memoryLimit, std::vector<std::uint8_t> storage = {},
                               CancelFlag cancel = nullptr);

// What decides the bytes that the library gives besides its input: its interface and release
// version, the encoder's settings, the machine's architecture and the library's SIMD choices taken
// from the environment. Copies made under another identity may differ.
std::string CodecIdentity();

// The orientation (1-8) recorded in the payload of an APP1 marker, or 1 when the payload is not
// Exif data or holds no valid orientation.
int ExifOrientation(const std::uint8_t* payload, std::size_t size);

}  // namespace zenfo::detail
