// The pictures the photo path passes around: a photo's decode, a working bitmap, a copy's size.
// Shared by the JPEG codec and the code that loads, scales and writes photos.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zenfo {

// An ICC colour profile, whole, shared by a decoded photo and the copies drawn from it.
using ColourProfile = std::shared_ptr<const std::vector<std::uint8_t>>;

// A 24-bit RGB raster, rows top first, three bytes a pixel, no padding (a working bitmap).
struct RgbRaster {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;
    ColourProfile Profile;  // the colours its pixels are in, which its encoding carries; null: sRGB
};

// The decode of a whole photo at its full stored size: 24-bit RGB, or 8-bit indices into
// ColourMap when the decode was quantized.
struct DecodedRaster {
    int Width = 0;
    int Height = 0;
    bool Indexed = false;
    std::vector<std::uint8_t> Pixels;                    // 3 bytes a pixel, or 1 when Indexed
    std::vector<std::array<std::uint8_t, 3>> ColourMap;  // only when Indexed
    // The photo's own RGB profile, which its copies carry; null when the photo has none that can
    // be used, and for grey and CMYK photos (CMYK ones are converted through theirs to sRGB).
    ColourProfile Profile;
};

// A width and a height in pixels: the size of a copy (see FitToBox).
struct BoxSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool operator==(const BoxSize&) const = default;
};

}  // namespace zenfo
