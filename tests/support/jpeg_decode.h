// A plain libjpeg decoder, independent of the album's, for checking written copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zenfo::test {

// A picture decoded by libjpeg.
struct TestImage {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    std::vector<std::uint8_t> Pixels;
    const std::uint8_t* At(int x, int y) const {
        return Pixels.data() + (static_cast<std::size_t>(y) * Width + x) * Components;
    }
};

// How DecodeForTest decodes; the defaults are the library's.
struct TestDecodeSettings {
    bool AlbumSettings = false;  // float DCT, fancy upsampling, block smoothing
    bool Quantize = false;       // 236 colours, library defaults otherwise
    bool ForceRgb = false;       // ask for RGB output
};

// Decodes jpeg; nullopt when libjpeg reports a fatal error. With Quantize the pixels are
// colour-map indices and ColourMap receives the map.
std::optional<TestImage> DecodeForTest(
    const std::string& jpeg, const TestDecodeSettings& settings = {},
    std::vector<std::array<std::uint8_t, 3>>* colourMap = nullptr);

}  // namespace zenfo::test
