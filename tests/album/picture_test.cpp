/*
 * Tests the album's picture code end to end: FitToBox sizing, the exact byte form of written
 * copies, decoding with the album's settings, nearest-pixel scaling, failure messages, EXIF
 * orientation, CMYK conversion and use from several threads. Test photos are built in memory with
 * MakeJpeg from a JpegRecipe and written into a per-test TempDir. They are loaded through
 * LoadedPhoto and copied with WriteScaledJpeg, which works with a caller-owned RgbRaster and
 * JpegObject. Copies are checked by parsing their markers with ParseMarkers and decoding them with
 * DecodeForTest, whose album settings also serve as the reference for DecodeJpeg. Some failure
 * cases run in a child process with a file-size limit, or with filesystem permissions reduced when
 * the test runs as root.
 */
#include "album/picture/picture.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "album/errors.h"
#include "album/picture/jpeg_codec.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/jpeg_decode.h"
#include "support/jpeg_maker.h"
#include "support/jpeg_markers.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::AsBytes;
using test::AsString;
using test::DecodeForTest;
using test::JpegRecipe;
using test::MakeJpeg;
using test::ParseMarkers;
using test::TempDir;

// A busy colour pattern, so that decoding details show in the pixels.
void Busy(int x, int y, std::uint8_t* p) {
    // Each channel is a different function of x and y, cast to a byte so it wraps modulo 256; e.g.
    // x=10, y=3 gives red 370+33 = 403, stored as 147, so neighbouring pixels differ in every
    // channel.
    p[0] = static_cast<std::uint8_t>(x * 37 + y * 11);
    p[1] = static_cast<std::uint8_t>((x ^ y) * 23);
    p[2] = static_cast<std::uint8_t>(x * y + 90);
}

// Builds an in-memory JPEG of width x height. With three components it uses the busy pattern; with
// any other count only p[0] is written. The recipe's defaults cover everything else.
std::string Photo(int width, int height, int components = 3) {
    JpegRecipe recipe;
    recipe.Width = width;
    recipe.Height = height;
    recipe.Components = components;
    recipe.Pixel = [components](int x, int y, std::uint8_t* p) {
        if (components == 3) {
            Busy(x, y, p);
        } else {
            // A horizontal ramp whose value is XORed with 32 on rows where bit 2 of y is set (^
            // binds looser than * and /), giving bands that a grey decode must reproduce.
            p[0] = static_cast<std::uint8_t>(x * 255 / 47 ^ (y & 4) * 8);
        }
    };
    return MakeJpeg(recipe);
}

// Runs action and returns the message of the exception of type E it throws.
template <class E>
std::string MessageOf(const std::function<void()>& action) {
    // Only exceptions of type E are caught, and any other type propagates out of the test. If
    // nothing is thrown, a failure is recorded and a placeholder is returned that cannot match an
    // expected message.
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "no exception of the expected type";
    return "<nothing thrown>";
}

// ---- FitToBox ---------------------------------------------------------------------------------

TEST(FitToBoxTest, EveryExample) {
    struct Case {
        int w, h, side, outW, outH;
    };
    // The expectations imply that the long side becomes side and the short side is scaled by
    // side/long with the fraction dropped and a floor of 1. For example, 641x480 in 64 gives
    // 480*64/641 = 47.9, kept as 47; 1000x15 gives 0.96, raised to 1; 900x7 in 512 gives 3.98,
    // kept as 3. Small photos are enlarged (100x75 becomes 512x384), and 0x0 stays 0x0.
    const Case cases[] = {
        {800, 600, 64, 64, 48},      {600, 800, 128, 96, 128},    {1024, 1024, 80, 80, 80},
        {3000, 2000, 320, 320, 213}, {2000, 3000, 320, 213, 320}, {641, 480, 64, 64, 47},
        {100, 75, 512, 512, 384},    {1000, 15, 64, 64, 1},       {15, 1000, 64, 1, 64},
        {1000, 20, 64, 64, 1},       {1, 1, 800, 800, 800},       {65500, 65500, 800, 800, 800},
        {65500, 1, 800, 800, 1},     {65500, 2, 800, 800, 1},     {2, 65500, 800, 1, 800},
        {7, 900, 128, 1, 128},       {900, 7, 128, 128, 1},       {900, 7, 512, 512, 3},
        {0, 0, 128, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitToBox(c.w, c.h, c.side), (BoxSize{c.outW, c.outH}))
            << c.w << "x" << c.h << " in " << c.side;
    }
}

// ---- The form of a written copy ---------------------------------------------------------------

// Natural (row by row) position of each zig-zag index, as DQT stores the tables.
constexpr int kZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ITU-T T.81 Annex K tables in natural order.
constexpr int kLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The DQT payload starts with one precision-and-id byte, so the 64 values begin at offset 1 in
// zig-zag order and are put back at their natural positions. Each byte is read as unsigned so that
// values above 127 stay positive.
std::vector<int> NaturalTable(const std::string& dqtPayload) {
    std::vector<int> table(64);
    for (int i = 0; i < 64; ++i) {
        table[kZigzagToNatural[i]] = static_cast<unsigned char>(dqtPayload[1 + i]);
    }
    return table;
}

// Integer form of the Annex K scaling at quality 90: each value is scaled to 20 percent with
// rounding and kept within 1..255. Luminance 16 gives (320+50)/100 = 3 and 11 gives 2; chrominance
// 17 gives 3 and 99 gives 20, matching the first-row checks in ExpectCopyForm.
std::vector<int> ScaledForQuality90(const int (&annexK)[64]) {
    std::vector<int> table(64);
    for (int i = 0; i < 64; ++i) table[i] = std::clamp((annexK[i] * 20 + 50) / 100, 1, 255);
    return table;
}

std::vector<int> Ints(const std::string& bytes) {
    return {bytes.begin(), bytes.end()};  // char values; callers compare small ones only
}

// Expects jpeg to be exactly the album's copy form for a picture of w x h.
void ExpectCopyForm(const std::string& jpeg, int w, int h) {
    // A failing ASSERT in this void helper only returns from the helper; the calling test keeps
    // running, but the failure is still recorded.
    const auto markers = ParseMarkers(jpeg);
    ASSERT_TRUE(markers) << "not a well-formed JPEG file";
    // The sequence of marker codes pins the whole layout: start of image, JFIF APP0, two
    // quantization tables, a baseline SOF0 frame, four Huffman tables, one scan and end of image.
    // Any extra APP, COM or progressive marker in a copy fails here.
    std::vector<int> codes;
    for (const auto& m : *markers) codes.push_back(m.Code);
    ASSERT_EQ(codes,
              (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
    const auto& m = *markers;
    // JFIF 1.01, density unit 0, density 1 x 1, no thumbnail.
    EXPECT_EQ(m[1].Payload, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));

    // Each DQT payload is 65 bytes: one byte of precision and table id, then 64 eight-bit values.
    ASSERT_EQ(m[2].Payload.size(), 65u);
    ASSERT_EQ(m[3].Payload.size(), 65u);
    EXPECT_EQ(m[2].Payload[0], 0);  // 8-bit table 0
    EXPECT_EQ(m[3].Payload[0], 1);  // 8-bit table 1
    const std::vector<int> luminance = NaturalTable(m[2].Payload);
    const std::vector<int> chrominance = NaturalTable(m[3].Payload);
    // The first row is compared on its own so that a mismatch shows short, readable numbers before
    // the full-table comparison below.
    EXPECT_EQ(std::vector<int>(luminance.begin(), luminance.begin() + 8),
              (std::vector<int>{3, 2, 2, 3, 5, 8, 10, 12}));
    EXPECT_EQ(std::vector<int>(chrominance.begin(), chrominance.begin() + 8),
              (std::vector<int>{3, 4, 5, 9, 20, 20, 20, 20}));
    EXPECT_EQ(luminance, ScaledForQuality90(kLuminance));
    EXPECT_EQ(chrominance, ScaledForQuality90(kChrominance));

    // Baseline frame: 8-bit samples, h, w, components 1 (2x2, table 0), 2 and 3 (1x1, table 1).
    EXPECT_EQ(m[4].Payload, std::string({8, static_cast<char>(h >> 8), static_cast<char>(h & 0xFF),
                                         static_cast<char>(w >> 8), static_cast<char>(w & 0xFF), 3,
                                         1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

    // The four standard Huffman tables of Annex K.3 (their code-length counts identify them).
    const std::map<int, std::vector<int>> standardCounts = {
        {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
        {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
        {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
    };
    // Each of the four DHT markers must carry a distinct one of the standard class/id pairs, where
    // a high nibble of 1 marks an AC table. The counts compared are the 16 code-length counts that
    // follow the id byte.
    std::set<int> seen;
    for (int i = 5; i <= 8; ++i) {
        const std::string& p = m[i].Payload;
        ASSERT_GE(p.size(), 17u);
        const int id = p[0];
        ASSERT_TRUE(standardCounts.count(id)) << "table class/id " << id;
        seen.insert(id);
        EXPECT_EQ(Ints(p.substr(1, 16)), standardCounts.at(id)) << "table " << id;
        // The payload length is the id byte, 16 counts and the symbols, whose number is the sum of
        // the counts: 12 for each DC table and 0+2+1+...+1+125 = 162 for each AC table.
        EXPECT_EQ(p.size(), (id & 0x10) ? 1u + 16 + 162 : 1u + 16 + 12) << "table " << id;
    }
    EXPECT_EQ(seen.size(), 4u);

    // One interleaved scan of the three components, full spectral range.
    EXPECT_EQ(m[9].Payload, std::string({3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));

    // Decoding the copy back confirms its size and three components as a decoder sees them, which
    // the byte checks above cannot show on their own.
    const auto decoded = DecodeForTest(jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Width, w);
    EXPECT_EQ(decoded->Height, h);
    EXPECT_EQ(decoded->Components, 3);
}

// Fixture that gives each test its own temporary folder. Its helpers write input bytes there and
// run the same load-then-copy sequence the album uses.
class PictureTest : public ::testing::Test {
  protected:
    // Writes bytes as a photo file and returns its path.
    std::string PhotoFile(const std::string& name, const std::string& bytes) {
        // Reusing a name overwrites the earlier file, so successive calls within one test replace
        // photo.jpg.
        const std::string path = dir_.File(name);
        test::WriteFileBytes(path, bytes);
        return path;
    }

    // Loads the photo in bytes and writes its copy in a box of side; returns the copy.
    std::string CopyOf(const std::string& bytes, int side, DepthChoice depth = DepthChoice::Depth24,
                       int displayDepth = kDefaultDisplayDepth) {
        // A fresh LoadedPhoto, raster and encoder on each call keep copies independent, so two
        // calls that differ only in depth compare just the effect of the depth.
        LoadedPhoto photo(displayDepth);
        photo.LoadPhoto(PhotoFile("photo.jpg", bytes));
        RgbRaster bitmap;
        JpegObject jpeg(depth);
        const std::string out = dir_.File("copy.jpg");
        // Writes the copy to out, with bitmap and jpeg as the working objects; the written bytes
        // are then read back so the test can inspect them.
        WriteScaledJpeg(photo, bitmap, jpeg, side, out);
        return test::ReadFileBytes(out);
    }

    TempDir dir_;
};

TEST_F(PictureTest, CopyHasExactlyTheBaselineJfifForm) {
    // 800x600 in a 64 box gives 64x48, since 600*64/800 = 48 exactly.
    ExpectCopyForm(CopyOf(Photo(800, 600), 64), 64, 48);
    // Enlarged: a 100 x 75 photo in a 512 box.
    ExpectCopyForm(CopyOf(Photo(100, 75), 512), 512, 384);
}

TEST_F(PictureTest, ProgressivePhotoWithExifAndCommentGivesPlainBaselineCopy) {
    JpegRecipe recipe;
    recipe.Width = 120;
    recipe.Height = 90;
    recipe.Progressive = true;
    recipe.Pixel = Busy;
    recipe.Markers = {{JPEG_APP0 + 1, test::ExifOrientationPayload(1, true)},
                      {JPEG_COM, "a comment"},
                      {JPEG_APP0 + 2, "ICC_PROFILE"}};
    const std::string input = MakeJpeg(recipe);
    const auto inputMarkers = ParseMarkers(input);
    ASSERT_TRUE(inputMarkers);
    std::set<int> inputCodes;
    for (const auto& m : *inputMarkers) inputCodes.insert(m.Code);
    // Confirms the fixture really holds a progressive frame (0xC2), APP1, COM and APP2. This way
    // the exact-form check below proves that the copy leaves all of them out.
    ASSERT_TRUE(inputCodes.count(0xC2) && inputCodes.count(0xE1) && inputCodes.count(0xFE) &&
                inputCodes.count(0xE2));

    // 120x90 in an 80 box: 90*80/120 = 60.
    ExpectCopyForm(CopyOf(input, 80), 80, 60);
}

TEST_F(PictureTest, Depth8AndDepth24WriteIdenticalBytes) {
    const std::string input = Photo(200, 150);
    const std::string copy8 = CopyOf(input, 128, DepthChoice::Depth8);
    const std::string copy24 = CopyOf(input, 128, DepthChoice::Depth24);
    // The non-empty check stops two equally empty outputs from passing; beyond that, the depth
    // choice must not change a single written byte.
    EXPECT_FALSE(copy8.empty());
    EXPECT_EQ(copy8, copy24);
}

TEST_F(PictureTest, GrayscalePhotoGivesGreyThreeComponentCopy) {
    // A 48x40 grey photo is enlarged to 96x80, since 40*96/48 = 80, and still written with three
    // components.
    const std::string copy = CopyOf(Photo(48, 40, 1), 96);
    ExpectCopyForm(copy, 96, 80);
    const auto decoded = DecodeForTest(copy);
    ASSERT_TRUE(decoded);
    std::set<int> levels;
    for (int y = 0; y < decoded->Height; ++y) {
        for (int x = 0; x < decoded->Width; ++x) {
            const std::uint8_t* p = decoded->At(x, y);
            // Grey input must come out with three equal channels at every pixel.
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << x << "," << y;
            levels.insert(p[0]);
        }
    }
    EXPECT_GT(levels.size(), 10u);  // a picture, not a flat grey
}

// A copy one pixel high or wide is a sound file: a sliver whose fitted side would be 0 pixels
// gets 1, and a photo that is itself one pixel high scales like any other.
TEST_F(PictureTest, OnePixelHighOrWideCopyIsValid) {
    struct Case {
        int w, h, side, outW, outH;
    } cases[] = {{1000, 20, 64, 64, 1}, {37, 1, 64, 64, 1},    {1000, 15, 64, 64, 1},
                 {15, 1000, 64, 1, 64}, {7, 900, 128, 1, 128}, {900, 7, 128, 128, 1}};
    // 37x1 keeps height 1 when scaled to 64 wide (1*64/37 = 1.7, cut to 1). The others reach 1 in
    // different ways: 20*64/1000 = 1.28 is cut to 1, while 15*64/1000 = 0.96 is raised to 1 by the
    // floor.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ExpectCopyForm(CopyOf(Photo(c.w, c.h), c.side), c.outW, c.outH);
    }
}

// A busy 37 x 23 photo whose album decode differs from the library's default decode, so
// that comparing against a decode with the album's settings tells the settings apart.
TEST_F(PictureTest, DecodesWithTheAlbumSettings) {
    JpegRecipe colour;
    colour.Width = 37;
    colour.Height = 23;
    colour.Pixel = Busy;
    const std::string rgb = MakeJpeg(colour);
    colour.Progressive = true;
    const std::string progressive = MakeJpeg(colour);
    const std::string grey = Photo(37, 23, 1);

    // The fixture must decode differently under the default and album settings. Otherwise,
    // matching the album reference below would not show which settings DecodeJpeg uses.
    const auto byDefault = DecodeForTest(rgb);
    const auto album = DecodeForTest(rgb, {.AlbumSettings = true});
    ASSERT_TRUE(byDefault && album);
    ASSERT_NE(byDefault->Pixels, album->Pixels) << "fixture does not tell the settings apart";

    struct Case {
        const char* name;
        const std::string* jpeg;
        int displayDepth;
        bool indexed;
    };
    // Indexed output is expected at display depth 8 and for grey files at any depth. Colour at 16
    // or 24 bits, including the progressive file, stays RGB.
    const Case cases[] = {
        {"colour, 24-bit display", &rgb, 24, false},
        {"colour, 16-bit display", &rgb, 16, false},
        {"progressive, 24-bit display", &progressive, 24, false},
        {"colour, 8-bit display", &rgb, 8, true},
        {"grey, 24-bit display", &grey, 24, true},
        {"grey, 8-bit display", &grey, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedRaster raster = DecodeJpeg(AsBytes(*c.jpeg), c.displayDepth);
        std::vector<std::array<std::uint8_t, 3>> map;
        // The reference decode quantizes exactly when an indexed result is expected and fills map
        // with its palette, so both the pixels and the palette must match byte for byte.
        const auto expected =
            DecodeForTest(*c.jpeg, {.AlbumSettings = true, .Quantize = c.indexed}, &map);
        ASSERT_TRUE(expected);
        EXPECT_EQ(raster.Width, 37);
        EXPECT_EQ(raster.Height, 23);
        EXPECT_EQ(raster.Indexed, c.indexed);
        EXPECT_EQ(raster.Pixels, expected->Pixels);
        if (c.indexed) {
            EXPECT_EQ(raster.ColourMap, map);
            // Indexed rasters never use more than 236 palette entries.
            EXPECT_LE(raster.ColourMap.size(), 236u);
        } else {
            EXPECT_TRUE(raster.ColourMap.empty());
        }
    }

    // A grayscale file's map is 236 grey levels evenly spread from 0 to 255.
    const DecodedRaster greyRaster = DecodeJpeg(AsBytes(grey), 24);
    // Each grey entry is i*255/235 rounded to the nearest value by adding 117, about half of 235.
    // For example, i=1 gives 372/235, so 1; i=118 gives 30207/235 = 128.5, so 128; i=235 gives
    // 60042/235, so 255.
    ASSERT_EQ(greyRaster.ColourMap.size(), 236u);
    for (std::size_t i = 0; i < 236; ++i) {
        const auto& c = greyRaster.ColourMap[i];
        ASSERT_TRUE(c[0] == c[1] && c[1] == c[2]) << i;
        EXPECT_EQ(c[0], (i * 255 + 117) / 235) << i;
    }
}

TEST(EncodeJpegTest, EncodesAtQuality90WithTheFloatingPointDct) {
    RgbRaster raster;
    raster.Width = 45;
    raster.Height = 29;
    // Pixels are appended row by row as RGB triples, the same order the recipe's Pixel callback
    // visits.
    for (int y = 0; y < raster.Height; ++y) {
        for (int x = 0; x < raster.Width; ++x) {
            std::uint8_t p[3];
            Busy(x, y, p);
            raster.Pixels.insert(raster.Pixels.end(), p, p + 3);
        }
    }
    JpegRecipe recipe;
    recipe.Width = raster.Width;
    recipe.Height = raster.Height;
    recipe.Quality = 90;
    recipe.Pixel = Busy;
    // The same pattern is encoded at quality 90 with the integer DCT and then with the float DCT.
    // The two must differ, and EncodeJpeg's output must equal the float version exactly.
    const std::string integerDct = MakeJpeg(recipe);
    recipe.FloatDct = true;
    const std::string floatDct = MakeJpeg(recipe);
    ASSERT_NE(integerDct, floatDct) << "fixture does not tell the DCT methods apart";
    EXPECT_EQ(AsString(EncodeJpeg(raster)), floatDct);

    // A raster with no rows encodes to an empty result rather than failing, even though its Pixels
    // still hold the earlier data.
    raster.Height = 0;
    EXPECT_TRUE(EncodeJpeg(raster).empty());
}

// ---- Pixel selection --------------------------------------------------------------------------

TEST(DrawScaledTest, SelectsSourcePixelsWithoutMixing) {
    // Every source pixel has its own colour.
    DecodedRaster rgb;
    rgb.Width = 7;
    rgb.Height = 5;
    // Pixel i gets (7i, 200-i, 3i+1). The first channel alone differs for all 35 pixels, so each
    // target colour names exactly one source pixel.
    for (int i = 0; i < 35; ++i) {
        rgb.Pixels.insert(rgb.Pixels.end(),
                          {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(200 - i),
                           static_cast<std::uint8_t>(i * 3 + 1)});
    }
    // The same picture as an indexed raster: index i has the colour of pixel i.
    DecodedRaster indexed;
    indexed.Width = 7;
    indexed.Height = 5;
    indexed.Indexed = true;
    // Palette entry i copies rgb pixel i, so drawing either source must give the same RGB target.
    for (int i = 0; i < 35; ++i) {
        indexed.Pixels.push_back(static_cast<std::uint8_t>(i));
        indexed.ColourMap.push_back(
            {rgb.Pixels[i * 3], rgb.Pixels[i * 3 + 1], rgb.Pixels[i * 3 + 2]});
    }
    // The sizes cover shrinking, the same size, a single pixel, enlarging, and strips stretched in
    // one direction only.
    const std::pair<int, int> sizes[] = {{3, 2}, {7, 5}, {1, 1}, {17, 11}, {64, 1}, {2, 40}};
    for (const DecodedRaster* source : {&rgb, &indexed}) {
        for (auto [w, h] : sizes) {
            SCOPED_TRACE((source->Indexed ? "indexed " : "rgb ") + std::to_string(w) + "x" +
                         std::to_string(h));
            RgbRaster target;
            target.Width = w;
            target.Height = h;
            // A pixel that DrawScaled leaves unwritten stays (238,238,238), a colour that no
            // source pixel has.
            target.Pixels.assign(static_cast<std::size_t>(w) * h * 3, 0xEE);
            DrawScaled(*source, target);
            ASSERT_EQ(target.Pixels.size(), static_cast<std::size_t>(w) * h * 3);
            std::set<int> used;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // The expected source pixel is floor(x*7/w), floor(y*5/h), with no blending.
                    // For a 3-wide target, x = 0, 1 and 2 read source columns 0, 2 and 4.
                    const int sx = x * 7 / w;
                    const int sy = y * 5 / h;
                    const int i = sy * 7 + sx;
                    const std::uint8_t* p =
                        &target.Pixels[(static_cast<std::size_t>(y) * w + x) * 3];
                    ASSERT_EQ(std::vector<int>(p, p + 3),
                              std::vector<int>(&rgb.Pixels[i * 3], &rgb.Pixels[i * 3 + 3]))
                        << "at " << x << "," << y;
                    used.insert(i);
                }
            }
            // Enlarging in both directions repeats every source pixel, leaving none out.
            if (w >= 7 && h >= 5) {
                EXPECT_EQ(used.size(), 35u);
            }
        }
    }
}

// ---- Failures ---------------------------------------------------------------------------------

// Opens files as an unprivileged user for its lifetime when running as root, whom file modes do
// not stop.
class AsOrdinaryUser {
  public:
    // When the effective uid is root, the filesystem uid is switched to an unprivileged id so that
    // file modes apply to opens and creates. Otherwise nothing changes.
    AsOrdinaryUser() : active_(::geteuid() == 0) {
        if (active_) ::setfsuid(65534);
    }
    // Sets the filesystem uid back to root, which it was when active_ was set.
    ~AsOrdinaryUser() {
        if (active_) ::setfsuid(0);
    }

  private:
    // Set only when the constructor changed the filesystem uid, so the destructor undoes exactly
    // that change.
    bool active_;
};

// One photo, raster and encoder are reused through every step below, each step starting from
// whatever the previous one left.
TEST_F(PictureTest, EveryFailureWithItsMessage) {
    LoadedPhoto photo;
    RgbRaster bitmap;
    JpegObject jpeg;
    const std::string out = dir_.File("out.jpg");

    // A photo that cannot be opened.
    const std::string missing = dir_.File("無い写真.jpg");
    EXPECT_EQ(MessageOf<EFOpenError>([&] { photo.LoadPhoto(missing); }),
              "ファイル \"" + missing + "\". " + std::strerror(ENOENT) + " は開けません");
    // A folder named like a photo fails with EISDIR, which the message reports.
    std::filesystem::create_directory(dir_.File("folder.jpg"));
    EXPECT_EQ(
        MessageOf<EFOpenError>([&] { photo.LoadPhoto(dir_.File("folder.jpg")); }),
        "ファイル \"" + dir_.File("folder.jpg") + "\". " + std::strerror(EISDIR) + " は開けません");

    // Not a JPEG stream: the library's code for a missing start-of-image marker.
    EXPECT_EQ(MessageOf<EJPEG>([&] { photo.LoadPhoto(PhotoFile("text.jpg", "just text\r\n")); }),
              "JPEG エラー #53");
    // A failed load on a fresh object leaves it unloaded.
    EXPECT_FALSE(photo.IsLoaded());

    // A file of length 0 loads as 0 x 0 and fails at its first copy; no file is written.
    photo.LoadPhoto(PhotoFile("empty.jpg", ""));
    EXPECT_TRUE(photo.IsLoaded());
    EXPECT_EQ(photo.Width(), 0);
    EXPECT_EQ(photo.Height(), 0);
    EXPECT_EQ(MessageOf<EJPEG>([&] { WriteScaledJpeg(photo, bitmap, jpeg, 64, out); }),
              "JPEG エラー #42");
    EXPECT_FALSE(std::filesystem::exists(out));

    // Image data behind a sound header: the second scan names a component the frame lacks.
    JpegRecipe recipe;
    recipe.Progressive = true;
    recipe.Pixel = Busy;
    // The default recipe size gives the width of 16 checked after loading.
    std::string damaged = MakeJpeg(recipe);
    const auto markers = ParseMarkers(damaged);
    ASSERT_TRUE(markers);
    int scans = 0;
    for (const auto& m : *markers) {
        // Only the second SOS marker is altered, so the header and the first scan stay sound and
        // the damage is met only while the scans are decoded.
        if (m.Code == 0xDA && ++scans == 2) damaged[m.Offset + 5] = 9;  // first selector
    }
    ASSERT_GE(scans, 2);
    photo.LoadPhoto(PhotoFile("damaged.jpg", damaged));
    // The header still loads, so the error surfaces from the copy instead, and out is not created.
    EXPECT_EQ(photo.Width(), 16);
    EXPECT_EQ(MessageOf<EJPEG>([&] { WriteScaledJpeg(photo, bitmap, jpeg, 64, out); }),
              "JPEG エラー #" + std::to_string(JERR_BAD_COMPONENT_ID));
    EXPECT_FALSE(std::filesystem::exists(out));

    // Output that cannot be created: a read-only file (kept as it was) and a missing folder.
    photo.LoadPhoto(PhotoFile("good.jpg", Photo(40, 30)));
    // Makes out read-only and the folder writable only by its owner; when the test runs as root,
    // the guard below makes these modes apply.
    test::WriteFileBytes(out, "read-only");
    ::chmod(out.c_str(), 0444);
    ::chmod(dir_.Path().c_str(), 0755);
    {
        AsOrdinaryUser ordinary;
        EXPECT_EQ(MessageOf<EFCreateError>([&] { WriteScaledJpeg(photo, bitmap, jpeg, 64, out); }),
                  "ファイル \"" + out + "\". " + std::strerror(EACCES) + " を作成できません");
    }
    // The failed create must leave the existing file's contents untouched.
    EXPECT_EQ(test::ReadFileBytes(out), "read-only");
    // A path through a folder that does not exist fails with ENOENT.
    const std::string noFolder = dir_.File("no-folder/out.jpg");
    EXPECT_EQ(MessageOf<EFCreateError>([&] { WriteScaledJpeg(photo, bitmap, jpeg, 64, noFolder); }),
              "ファイル \"" + noFolder + "\". " + std::strerror(ENOENT) + " を作成できません");

    // A write that falls short (a file-size limit stands for a full disk): the name keeps its
    // old bytes and no temporary file stays.
    const std::string full = dir_.File("full.jpg");
    test::WriteFileBytes(full, "the old copy");
    // The size limit applies only inside the child process, so the test process can still write.
    // The child returns the caught message, or a marker string if nothing was thrown, and the test
    // reads it back as outcome.Output.
    test::ChildSetup limit;
    limit.FileSizeLimit = 100;
    const test::ChildOutcome outcome = test::RunInChild(
        [&] {
            try {
                WriteScaledJpeg(photo, bitmap, jpeg, 64, full);
            } catch (const EInOutError& e) {
                return std::string(e.what());
            }
            return std::string("no error");
        },
        limit);
    // A write cut short by the size limit is reported as EInOutError carrying EFBIG; Describe adds
    // the child's details when the check fails.
    EXPECT_EQ(outcome.Output, "I/O エラー (" + std::to_string(EFBIG) + ")") << outcome.Describe();
    EXPECT_EQ(test::ReadFileBytes(full), "the old copy");
    // No file left in the folder may start with .zenfo-, because rfind at position 0 matches only
    // a leading prefix.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        EXPECT_NE(entry.path().filename().string().rfind(".zenfo-", 0), 0u) << entry.path();
    }
}

TEST_F(PictureTest, FailedLoadKeepsThePreviousPhoto) {
    LoadedPhoto photo;
    photo.LoadPhoto(PhotoFile("first.jpg", Photo(48, 32)));
    RgbRaster bitmap;
    JpegObject jpeg;
    WriteScaledJpeg(photo, bitmap, jpeg, 64, dir_.File("a.jpg"));
    // After the first copy the decoded raster is available. Its address is kept to show that the
    // failed loads below leave the same object in place.
    const DecodedRaster* decoded = photo.DecodedIfReady();
    ASSERT_NE(decoded, nullptr);

    // A missing file and a non-JPEG file both fail without replacing the loaded photo.
    EXPECT_THROW(photo.LoadPhoto(dir_.File("missing.jpg")), EFOpenError);
    EXPECT_THROW(photo.LoadPhoto(PhotoFile("text.jpg", "<html></html>")), EJPEG);
    EXPECT_EQ(photo.Width(), 48);
    EXPECT_EQ(photo.Height(), 32);
    EXPECT_EQ(photo.DecodedIfReady(), decoded);
    WriteScaledJpeg(photo, bitmap, jpeg, 64, dir_.File("b.jpg"));
    // The copy made after the failed loads must be byte-identical to the one made before them.
    EXPECT_EQ(test::ReadFileBytes(dir_.File("b.jpg")), test::ReadFileBytes(dir_.File("a.jpg")));
    // 48x32 in a 64 box gives 64x42, since 32*64/48 = 42.7 is cut to 42.
    ExpectCopyForm(test::ReadFileBytes(dir_.File("b.jpg")), 64, 42);
}

TEST_F(PictureTest, TruncatedPhotoStillMakesACopy) {
    const std::string whole = Photo(64, 48);
    // Only the first half of the file is given, yet the copy still has the full 64x48 size and
    // form.
    const std::string copy = CopyOf(whole.substr(0, whole.size() / 2), 64);
    ExpectCopyForm(copy, 64, 48);
}

// A header claiming 65500 x 65500 pixels over the data of a small photo.
std::string ForgedHugePhoto() {
    // Sets both two-byte fields at 5 and 7 past the SOF0 marker's recorded offset to 0xFF 0xDC,
    // which is 65500, while the scan data still describes 16x16 pixels.
    std::string jpeg = Photo(16, 16);
    const auto markers = ParseMarkers(jpeg);
    for (const auto& m : *markers) {
        if (m.Code == 0xC0) {
            for (std::size_t at : {m.Offset + 5, m.Offset + 7}) {
                jpeg[at] = static_cast<char>(0xFF);
                jpeg[at + 1] = static_cast<char>(0xDC);
            }
        }
    }
    return jpeg;
}

// 4.3 billion pixels declared in a few hundred bytes: refused when the header is read, and the
// photo before it stays loaded. (A complete photo too large for memory fails with
// EOutOfResources: DecodeMemoryTest.)
TEST_F(PictureTest, PhotoDeclaringMorePixelsThanItsBytesHoldFailsAtLoad) {
    LoadedPhoto photo;
    photo.LoadPhoto(PhotoFile("small.jpg", Photo(64, 48)));
    // The forged header is refused during LoadPhoto, and the Width and Height checks below show
    // that the earlier 64x48 photo stays loaded.
    EXPECT_EQ(MessageOf<EJPEG>([&] { photo.LoadPhoto(PhotoFile("huge.jpg", ForgedHugePhoto())); }),
              "JPEG エラー #41");
    EXPECT_EQ(photo.Width(), 64);
    EXPECT_EQ(photo.Height(), 48);
}

TEST(DecodeMemoryTest, CountsRasterAndLibraryBuffers) {
    JpegRecipe recipe;
    recipe.Pixel = Busy;  // 16 x 16
    const auto baseline = AsBytes(MakeJpeg(recipe));
    recipe.Progressive = true;
    const auto progressive = AsBytes(MakeJpeg(recipe));
    // The limit counts the output raster, 16*16*3 = 768 bytes, plus the file's own size. A
    // baseline decode fits at exactly that sum and fails one byte below it, or when the file's
    // bytes are left out.
    const std::uint64_t raster = 16 * 16 * 3;
    // The photo's own bytes count with the buffers.
    const std::uint64_t bytes = baseline.size();
    EXPECT_EQ(detail::DecodeJpegWithin(baseline, 24, raster + bytes).Pixels.size(), raster);
    EXPECT_THROW(detail::DecodeJpegWithin(baseline, 24, raster + bytes - 1), EOutOfResources);
    EXPECT_THROW(detail::DecodeJpegWithin(baseline, 24, raster), EOutOfResources);
    // A progressive file also keeps all its coefficients while it is read.
    EXPECT_THROW(detail::DecodeJpegWithin(progressive, 24, raster + progressive.size()),
                 EOutOfResources);
    // The progressive file needs more than the raster plus its file size, but fits within twice
    // the raster plus its file size.
    EXPECT_NO_THROW(detail::DecodeJpegWithin(progressive, 24, 2 * raster + progressive.size()));
}

// ---- Departures: orientation and CMYK ---------------------------------------------------------

enum Colour { kRed, kGreen, kBlue, kWhite };
// Pure colours at corners of the RGB cube, far enough apart that a tolerance of 24 absorbs JPEG
// error without mixing up any two of them.
constexpr std::uint8_t kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Checks each channel within 24 of the expected colour and reports which place and channel failed.
void ExpectColour(const std::uint8_t* p, Colour expected, const char* where) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(p[c], kColours[expected][c], 24) << where << " channel " << c;
    }
}

TEST_F(PictureTest, ExifOrientationTurnsThePhotoUpright) {
    // Stored 64 x 32: red top left, green top right, blue bottom left, white bottom right.
    auto quadrants = [](int x, int y, std::uint8_t* p) {
        // The four quadrants are 32x16 each, so samples taken at the quarter points fall well
        // inside one quadrant.
        const Colour c = y < 16 ? (x < 32 ? kRed : kGreen) : (x < 32 ? kBlue : kWhite);
        std::copy(kColours[c], kColours[c] + 3, p);
    };
    struct Case {
        int orientation;
        Colour topLeft, topRight, bottomLeft;
    };
    // For each EXIF orientation, the colours expected at the top left, top right and bottom left
    // of the upright picture. Orientation 6, for instance, puts the stored bottom-left blue at the
    // top left and the stored top-left red at the top right.
    const Case cases[] = {
        {0, kRed, kGreen, kBlue},  // invalid: as stored
        {1, kRed, kGreen, kBlue},   {2, kGreen, kRed, kWhite},
        {3, kWhite, kBlue, kGreen}, {4, kBlue, kWhite, kRed},
        {5, kRed, kBlue, kGreen},   {6, kBlue, kRed, kWhite},
        {7, kWhite, kGreen, kBlue}, {8, kGreen, kWhite, kRed},
        {9, kRed, kGreen, kBlue},  // invalid: as stored
    };
    for (bool little : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (little ? " II" : " MM"));
            JpegRecipe recipe;
            recipe.Width = 64;
            recipe.Height = 32;
            recipe.Pixel = quadrants;
            recipe.Markers = {{JPEG_APP0 + 1, test::ExifOrientationPayload(c.orientation, little)}};
            const std::string input = MakeJpeg(recipe);
            // Orientations 5 to 8 swap width and height, so the stored 64x32 photo becomes 32x64.
            const bool turned = c.orientation >= 5 && c.orientation <= 8;
            const int w = turned ? 32 : 64;
            const int h = turned ? 64 : 32;

            LoadedPhoto photo;
            photo.LoadPhoto(PhotoFile("turned.jpg", input));
            EXPECT_EQ(photo.Width(), w);
            EXPECT_EQ(photo.Height(), h);
            // Decoded() must return the raster already turned upright, as the corner samples below
            // check.
            const DecodedRaster& raster = photo.Decoded();
            ASSERT_EQ(raster.Width, w);
            ASSERT_EQ(raster.Height, h);
            auto at = [&](int x, int y) { return &raster.Pixels[(std::size_t(y) * w + x) * 3]; };
            ExpectColour(at(w / 4, h / 4), c.topLeft, "top left");
            ExpectColour(at(3 * w / 4, h / 4), c.topRight, "top right");
            ExpectColour(at(w / 4, 3 * h / 4), c.bottomLeft, "bottom left");

            RgbRaster bitmap;
            JpegObject jpeg;
            WriteScaledJpeg(photo, bitmap, jpeg, 128, dir_.File("turned-copy.jpg"));
            const auto copy = DecodeForTest(test::ReadFileBytes(dir_.File("turned-copy.jpg")));
            ASSERT_TRUE(copy);
            // The copy is fitted after turning: 32x64 in a 128 box gives 64x128, while an unturned
            // 64x32 gives 128x64.
            EXPECT_EQ(copy->Width, turned ? 64 : 128);
            EXPECT_EQ(copy->Height, turned ? 128 : 64);
        }
    }
}

TEST(ExifOrientationTest, ReadsOnlyWhatThePayloadHolds) {
    for (bool little : {true, false}) {
        const std::string payload = test::ExifOrientationPayload(6, little);
        // The orientation entry ends the payload's 40th byte; every shorter payload holds none.
        ASSERT_EQ(payload.size(), 44u);
        for (std::size_t size = 0; size <= payload.size(); ++size) {
            // A copy of exactly size bytes, so that reading past it is caught.
            const std::vector<std::uint8_t> bytes(payload.begin(), payload.begin() + size);
            // Payloads shorter than 40 bytes must give 1, the value also returned for the bad
            // payloads below, while 40 bytes or more read 6, in both byte orders.
            EXPECT_EQ(detail::ExifOrientation(bytes.data(), bytes.size()), size >= 40 ? 6 : 1)
                << size << (little ? " II" : " MM");
        }
    }
    std::string wrongType = test::ExifOrientationPayload(6, true);
    wrongType[6 + 8 + 2 + 12 + 2] = 4;  // LONG instead of SHORT
    EXPECT_EQ(detail::ExifOrientation(AsBytes(wrongType).data(), wrongType.size()), 1);
    std::string farIfd = test::ExifOrientationPayload(6, true);
    farIfd[6 + 4] = 0x7F;  // IFD0 offset beyond the payload
    EXPECT_EQ(detail::ExifOrientation(AsBytes(farIfd).data(), farIfd.size()), 1);
}

TEST(DecodeJpegTest, ConvertsCmykAndYcckToRgb) {
    struct Case {
        const char* name;
        bool ycck;
        bool adobe;  // an Adobe marker means the samples are stored inverted
    };
    const Case cases[] = {
        {"Adobe CMYK", false, true}, {"plain CMYK", false, false}, {"Adobe YCCK", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegRecipe recipe;
        recipe.Width = 32;
        recipe.Height = 16;
        recipe.Components = 4;
        recipe.Ycck = c.ycck;
        recipe.AdobeMarker = c.adobe;
        // Left half red ink (magenta + yellow), right half 50 % black.
        recipe.Pixel = [&](int x, int, std::uint8_t* p) {
            const std::uint8_t ink[4] = {0, static_cast<std::uint8_t>(x < 16 ? 255 : 0),
                                         static_cast<std::uint8_t>(x < 16 ? 255 : 0),
                                         static_cast<std::uint8_t>(x < 16 ? 0 : 128)};
            // With an Adobe marker the recipe stores 255 minus each ink value, so the decoder has
            // to undo the inversion before converting.
            for (int i = 0; i < 4; ++i) p[i] = c.adobe ? 255 - ink[i] : ink[i];
        };
        const std::string input = MakeJpeg(recipe);
        // Four-component input gives plain RGB even at display depth 8, whereas three-component
        // input is indexed at that depth.
        for (int depth : {24, 8}) {
            const DecodedRaster raster = DecodeJpeg(AsBytes(input), depth);
            ASSERT_FALSE(raster.Indexed);
            ASSERT_EQ(raster.Width, 32);
            ExpectColour(&raster.Pixels[(8 * 32 + 8) * 3], kRed, "left");
            const std::uint8_t* right = &raster.Pixels[(8 * 32 + 24) * 3];
            // 50 percent black with no other ink should come out as mid grey, about 255 - 128 =
            // 127 in each channel.
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(right[ch], 127, 8) << "right " << ch;
        }
    }
}

// ---- Worker threads ---------------------------------------------------------------------------

TEST(PicturePipelineTest, DecodeDrawAndEncodeRunOnManyThreadsAtOnce) {
    JpegRecipe turned;
    turned.Width = 90;
    turned.Height = 50;
    turned.Pixel = Busy;
    turned.Markers = {{JPEG_APP0 + 1, test::ExifOrientationPayload(6, false)}};
    turned.Progressive = true;
    // The three inputs cover a colour baseline photo, a grey photo, and a progressive photo turned
    // by big-endian EXIF orientation 6.
    const std::vector<std::vector<std::uint8_t>> photos = {
        AsBytes(Photo(120, 80)), AsBytes(Photo(48, 60, 1)), AsBytes(MakeJpeg(turned))};
    const std::vector<std::uint8_t> broken = AsBytes("not a photo");

    // The whole chain of decode, fit to 64, draw and encode uses only free functions and local
    // objects, so threads share nothing but the input bytes.
    auto copyOf = [](const std::vector<std::uint8_t>& data, int depth) {
        const DecodedRaster decoded = DecodeJpeg(data, depth);
        const BoxSize size = FitToBox(decoded.Width, decoded.Height, 64);
        RgbRaster bitmap;
        bitmap.Width = size.Width;
        bitmap.Height = size.Height;
        DrawScaled(decoded, bitmap);
        return EncodeJpeg(bitmap);
    };
    std::vector<std::vector<std::uint8_t>> expected;
    // Reference copies are made on one thread first: entries 0 to 2 at depth 24 and entries 3 to 5
    // at depth 8.
    for (const auto& p : photos) expected.push_back(copyOf(p, 24));
    for (const auto& p : photos) expected.push_back(copyOf(p, 8));

    // Threads only count mismatches in this atomic; the single EXPECT runs after every thread has
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                // Each thread walks its own sequence of photo and depth. For example, thread 1 in
                // round 2 gets (1+2) % 3 = 0 and an odd sum, so it takes photo 0 at depth 8 and
                // compares with expected[3].
                const std::size_t i = static_cast<std::size_t>(t + round) % photos.size();
                const int depth = (t + round) % 2 ? 8 : 24;
                if (copyOf(photos[i], depth) != expected[i + (depth == 8 ? photos.size() : 0)]) {
                    ++wrong;
                }
                try {
                    // The broken input must throw EJPEG with code 53 on every thread, so the error
                    // code from concurrent decodes is checked too.
                    DecodeJpeg(broken, 24);
                    ++wrong;
                } catch (const EJPEG& e) {
                    if (e.Code() != 53) ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zenfo
