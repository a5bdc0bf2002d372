// The one maker of test photos: a JPEG file of a given size and pixels, made in memory with
// libjpeg in the kinds a camera or an editor writes (grey, RGB, CMYK and YCCK, progressive,
// other samplings, ICC profiles, Exif and other markers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zenfo::test {

// What MakeJpeg writes.
struct JpegRecipe {
    int Width = 16;
    int Height = 16;
    int Components = 3;       // 1 grey, 2 of no colour space, 3 RGB, 4 CMYK
    bool Ycck = false;        // with 4 components: stored as YCCK instead of CMYK
    bool AdobeMarker = true;  // with 4 components: write the Adobe marker
    bool Progressive = false;
    bool FullChroma = false;  // with 3 components: no chroma subsampling (4:4:4)
    // With 3 or 4 components: the sampling factors of the first component, the others sampled
    // 1 x 1 (2 x 1 is 4:2:2, 1 x 2 4:4:0, 4 x 1 4:1:1); 0 x 0 keeps the library's choice.
    int SamplingH = 0;
    int SamplingV = 0;
    int RestartInterval = 0;  // a restart marker every that many MCUs; 0: none
    bool Arithmetic = false;  // arithmetic coding instead of Huffman coding
    int Quality = 95;
    bool FloatDct = false;  // the floating-point forward DCT instead of the default
    bool Optimize = false;  // Huffman tables made for the picture (the densest coding)
    // An ICC profile written whole with the library, in as many APP2 markers as it needs.
    std::string IccProfile;
    // Markers written right after the JFIF header: (marker code, payload), e.g. 0xE1 for APP1.
    std::vector<std::pair<int, std::string>> Markers;
    // Fills the Components samples of pixel (x, y); a mid grey when not set. Called once for
    // every pixel, row after row, each row from left to right.
    std::function<void(int x, int y, std::uint8_t* samples)> Pixel;
};

// A JPEG file made from recipe, its pixels made row by row as the encoder takes them (a large
// picture needs no raster of its own).
std::string MakeJpeg(const JpegRecipe& recipe);

// A recipe of busy pixels whose pattern depends on seed, so that photos of different seeds
// differ everywhere; Components as given, the other fields as they come.
JpegRecipe SeededRecipe(int width, int height, int seed, int components = 3);

// An RGB photo as the album's own encoder writes one (baseline, quality 90, the floating-point
// DCT): byte for byte the album's copy of the same pixels. Its samples are sample(0), sample(1),
// ... in file order, each asked for once.
std::string PhotoOfSamples(int width, int height,
                           const std::function<std::uint8_t(std::size_t i)>& sample);

// A small real photo of width x height: PhotoOfSamples with the pattern i * 7 + shade.
std::string PhotoBytes(int width, int height, int shade = 0);

// A photo of width x height all of one RGB colour.
std::string OneColourPhoto(int width, int height, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue);

// The payload of an APP1 marker holding Exif data with only an orientation tag.
std::string ExifOrientationPayload(int orientation, bool littleEndian);

}  // namespace zenfo::test
