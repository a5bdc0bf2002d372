// A decode narrowed to the rows that copies select (PreparedDecode::SelectFor) gives copies byte
// for byte equal to those of a whole decode, for every kind of photo the library reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "album/picture/jpeg_codec.h"
#include "album/picture/picture.h"
#include "album/run/memory_budget.h"
#include "support/files.h"
#include "support/icc_profiles.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::AsBytes;
using test::JpegRecipe;

// What a pixel of a raster's storage holds before a decode, so that a pixel a copy takes but the
// decode left unwritten shows in the copy.
constexpr std::uint8_t kUnwritten = 0xA5;

// The encoded copies of a raster at sizes.
std::vector<std::vector<std::uint8_t>> CopiesOf(const DecodedRaster& raster,
                                                const std::vector<BoxSize>& sizes) {
    std::vector<std::vector<std::uint8_t>> copies;
    for (const BoxSize& size : sizes) {
        RgbRaster bitmap;
        bitmap.Width = size.Width;
        bitmap.Height = size.Height;
        DrawScaled(raster, bitmap);
        copies.push_back(EncodeJpeg(bitmap));
    }
    return copies;
}

// Keeps every row a decode hands over.
class RowRecorder final : public detail::RowSink {
  public:
    void Profile(const ColourProfile&) noexcept override {}
    void Begin(int width, int, const Palette&, int colours) noexcept override {
        rowBytes_ = static_cast<std::size_t>(width) * (colours > 0 ? 1 : 3);
    }
    void Row(const std::uint8_t* pixels, int y) noexcept override {
        rows_[y].assign(pixels, pixels + rowBytes_);
    }
    const std::map<int, std::vector<std::uint8_t>>& Rows() const { return rows_; }

  private:
    std::size_t rowBytes_ = 0;
    std::map<int, std::vector<std::uint8_t>> rows_;
};

struct Kind {
    const char* name;
    int components;
    bool ycck;
    int samplingH;  // of the first component; 0: the library's choice
    int samplingV;
    bool cmykProfile = false;  // converted through its CMYK profile (Little CMS)
};

struct Coding {
    const char* name;
    bool progressive;
    int restartInterval;
    bool arithmetic;
};

// Every sampling the library upsamples its own way, both colour paths and the grey one, every
// coding, and all eight orientations spread over them; sizes that are no multiple of any MCU.
TEST(NarrowedDecodeTest, CopiesEqualThoseOfAWholeDecode) {
    const Kind kinds[] = {
        {"4:4:4", 3, false, 1, 1},
        {"4:2:2", 3, false, 2, 1},
        {"4:2:0", 3, false, 2, 2},
        {"4:4:0", 3, false, 1, 2},
        {"4:1:1", 3, false, 4, 1},
        // Chroma upsampled 4 x 2 by repetition, two rows at a time without context rows.
        {"4 x 2", 3, false, 4, 2},
        {"grey", 1, false, 0, 0},
        {"CMYK", 4, false, 0, 0},
        {"YCCK 4:2:0", 4, true, 0, 0},
        {"CMYK through its profile", 4, false, 0, 0, true},
    };
    const Coding codings[] = {
        {"baseline", false, 0, false},
        {"progressive", true, 0, false},
        {"restart markers", false, 7, false},
        {"arithmetic", false, 0, true},
    };
    int turn = 0;
    for (const Kind& kind : kinds) {
        for (const Coding& coding : codings) {
            const int orientation = 1 + turn % 8;
            // Every orientation on each size in turn. Pixel selection picks rows symmetrically
            // (a copy k rows high takes rows k * H / h and H - 1 - k * H / h alike) unless H / h
            // is whole, as 150 / 6 and 250 / 10 are for a 10-pixel box on 250 x 150.
            const bool even = turn++ / 8 % 2 == 0;
            JpegRecipe recipe =
                test::SeededRecipe(even ? 233 : 250, even ? 151 : 150, turn, kind.components);
            recipe.Ycck = kind.ycck;
            if (kind.cmykProfile) {
                recipe.IccProfile = test::InstalledProfile("ghostscript/default_cmyk.icc");
            }
            recipe.SamplingH = kind.samplingH;
            recipe.SamplingV = kind.samplingV;
            recipe.Progressive = coding.progressive;
            recipe.RestartInterval = coding.restartInterval;
            recipe.Arithmetic = coding.arithmetic;
            recipe.Markers = {{0xE1, test::ExifOrientationPayload(orientation, turn % 2 == 0)}};
            const std::vector<std::uint8_t> data = AsBytes(test::MakeJpeg(recipe));
            // A display of 8 bits quantizes colour photos, and no other.
            const std::vector<int> depths =
                kind.components == 3 ? std::vector<int>{24, 8} : std::vector<int>{24};
            for (int depth : depths) {
                const bool quantized = kind.components == 1 || (kind.components == 3 && depth <= 8);
                const DecodedRaster whole = DecodeJpeg(data, depth);
                const auto box = [&](int side) {
                    return FitToBox(whole.Width, whole.Height, side);
                };
                const std::vector<std::vector<BoxSize>> selections = {
                    {box(64), box(128)},  // the album's: a few rows between those selected
                    {box(12)},            // whole rows of MCUs between those selected
                    {box(10)},
                    {{whole.Width / 3, whole.Height / 3}},  // skips starting on rows of any parity
                };
                for (const std::vector<BoxSize>& sizes : selections) {
                    // A quantized decode skips nothing, whatever the copies select.
                    if (quantized && &sizes != &selections.front()) continue;
                    SCOPED_TRACE(std::string(kind.name) + ", " + coding.name + ", orientation " +
                                 std::to_string(orientation) + ", depth " + std::to_string(depth) +
                                 ", copy " + std::to_string(sizes.back().Width) + " x " +
                                 std::to_string(sizes.back().Height));
                    detail::PreparedDecode narrowed(data, depth);
                    const std::size_t skipped = narrowed.SelectFor(sizes);
                    if (quantized) {
                        EXPECT_EQ(skipped, 0u) << "a quantized decode needs every row";
                    } else {
                        EXPECT_GT(skipped, 0u);
                    }
                    const bool upright = narrowed.Memory().RowsUpright;
                    std::vector<std::uint8_t> storage(whole.Pixels.size(), kUnwritten);
                    const DecodedRaster raster =
                        narrowed.Decode(DefaultMemoryLimit(), std::move(storage));
                    EXPECT_EQ(CopiesOf(raster, sizes), CopiesOf(whole, sizes));

                    if (!upright) continue;
                    // Handed over row by row: each row the copies select, as a whole decode
                    // gives it, and no more rows than were not skipped.
                    detail::PreparedDecode streamed(data, depth);
                    streamed.SelectFor(sizes);
                    RowRecorder recorder;
                    streamed.DecodeRows(DefaultMemoryLimit(), recorder);
                    const std::size_t rowBytes = whole.Pixels.size() / whole.Height;
                    EXPECT_EQ(recorder.Rows().size(), whole.Height - skipped);
                    for (const auto& [y, row] : recorder.Rows()) {
                        const auto start = whole.Pixels.begin() + y * rowBytes;
                        ASSERT_TRUE(std::equal(row.begin(), row.end(), start)) << "row " << y;
                    }
                    for (const BoxSize& size : sizes) {
                        for (int y = 0; y < size.Height; ++y) {
                            const int photoRow =
                                static_cast<int>(std::int64_t{y} * whole.Height / size.Height);
                            EXPECT_EQ(recorder.Rows().count(photoRow), 1u) << "row " << photoRow;
                        }
                    }
                }
            }
        }
    }
}

// A photo no larger than its copies has every row selected: nothing is skipped. The last row is
// decoded whatever the copies select, so that the data is read to its end as by a whole decode,
// and so is every row of a row group (rows upsampled together) that has a row selected.
TEST(NarrowedDecodeTest, SkipsOnlyRowsNoCopySelects) {
    struct Case {
        const char* name;
        bool fullChroma;
        std::vector<int> rows;  // decoded for copies 3 rows high: they select rows 0, 20 and 40
    };
    const Case cases[] = {
        {"4:4:4", true, {0, 20, 40, 59}},
        {"4:2:0, rows in pairs", false, {0, 1, 20, 21, 40, 41, 59}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegRecipe recipe = test::SeededRecipe(90, 60, 1);
        recipe.FullChroma = c.fullChroma;
        const std::vector<std::uint8_t> data = AsBytes(test::MakeJpeg(recipe));
        detail::PreparedDecode enlarged(data, 24);
        EXPECT_EQ(enlarged.SelectFor({FitToBox(90, 60, 128), FitToBox(90, 60, 512)}), 0u);

        detail::PreparedDecode narrowed(data, 24);
        EXPECT_EQ(narrowed.SelectFor({BoxSize{4, 3}}), 60u - c.rows.size());
        RowRecorder recorder;
        narrowed.DecodeRows(DefaultMemoryLimit(), recorder);
        std::vector<int> rows;
        for (const auto& [y, row] : recorder.Rows()) rows.push_back(y);
        EXPECT_EQ(rows, c.rows);
    }
}

// A loaded photo narrowed before it is drawn writes the copies of one decoded whole; narrowing
// after the decode changes nothing.
TEST(NarrowedDecodeTest, LoadedPhotoNarrowedWritesTheSameCopies) {
    test::TempDir dir;
    JpegRecipe recipe = test::SeededRecipe(301, 203, 3);
    recipe.Markers = {{0xE1, test::ExifOrientationPayload(6, true)}};
    test::WriteFileBytes(dir.File("photo.jpg"), test::MakeJpeg(recipe));
    auto copies = [&](bool narrow, bool afterDecode) {
        LoadedPhoto photo;
        photo.LoadPhoto(dir.File("photo.jpg"));
        const std::vector<BoxSize> sizes = {FitToBox(photo.Width(), photo.Height(), 64),
                                            FitToBox(photo.Width(), photo.Height(), 128)};
        if (afterDecode) photo.Decoded();
        if (narrow) photo.NarrowTo(sizes);
        std::vector<std::string> written;
        for (const BoxSize& size : sizes) {
            RgbRaster bitmap;
            JpegObject jpeg;
            WriteScaledJpeg(photo, bitmap, jpeg, std::max(size.Width, size.Height),
                            dir.File("copy.jpg"));
            written.push_back(test::ReadFileBytes(dir.File("copy.jpg")));
        }
        return written;
    };
    const std::vector<std::string> whole = copies(false, false);
    EXPECT_EQ(copies(true, false), whole);
    EXPECT_EQ(copies(true, true), whole);
}

}  // namespace
}  // namespace zenfo
