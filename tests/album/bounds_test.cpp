// Bounded time and memory for any photo: a file of many scans, and files that never end or change
// while read, fail like damaged photos, quickly and in little memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "album/errors.h"
#include "album/picture/jpeg_codec.h"
#include "album/picture/picture.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/jpeg_markers.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::AsBytes;
using test::ChildSetup;
using test::RunInChild;
using test::TempDir;

// A progressive photo of side x side mid-grey pixels with scans scans in all.
std::vector<std::uint8_t> ScanBomb(int side, int scans) {
    test::JpegRecipe recipe;
    recipe.Width = side;
    recipe.Height = side;
    recipe.Progressive = true;
    return AsBytes(test::WithScansRepeated(test::MakeJpeg(recipe), scans));
}

// Takes the rows of a decode and keeps nothing.
class RowCounter final : public detail::RowSink {
  public:
    void Profile(const ColourProfile&) noexcept override {}
    void Begin(int, int, const Palette&, int) noexcept override {}
    void Row(const std::uint8_t*, int) noexcept override { ++rows; }
    int rows = 0;
};

// The ways a photo is decoded: to a raster, row by row, and as the loaded photo of a run.
struct DecodePath {
    const char* name;
    std::function<void(const std::vector<std::uint8_t>&, const TempDir&)> decode;
};
const DecodePath kDecodePaths[] = {
    {"raster", [](const std::vector<std::uint8_t>& data, const TempDir&) { DecodeJpeg(data, 24); }},
    {"rows",
     [](const std::vector<std::uint8_t>& data, const TempDir&) {
         RowCounter rows;
         detail::PreparedDecode(data, 24).DecodeRows(std::uint64_t{1} << 30, rows);
     }},
    {"loaded photo",
     [](const std::vector<std::uint8_t>& data, const TempDir& dir) {
         test::WriteFileBytes(dir.File("photo.jpg"), test::AsString(data));
         LoadedPhoto photo;
         photo.LoadPhoto(dir.File("photo.jpg"));
         RgbRaster bitmap;
         JpegObject jpeg;
         WriteScaledJpeg(photo, bitmap, jpeg, 64, dir.File("copy.jpg"));
     }},
};

// What action throws: "" when nothing, else the message.
std::string Outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(ScanBomb, MoreThanOneHundredScansFailLikeADamagedPhotoInEveryDecodePath) {
    const std::string tooMany = "JPEG エラー #" + std::to_string(kTooManyScansCode);
    const struct {
        int scans;
        std::string expected;
    } cases[] = {{10, ""}, {100, ""}, {101, tooMany}, {150, tooMany}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> photo = ScanBomb(64, c.scans);
        for (const DecodePath& path : kDecodePaths) {
            SCOPED_TRACE(std::to_string(c.scans) + " scans, " + path.name);
            TempDir dir;
            EXPECT_EQ(Outcome([&] { path.decode(photo, dir); }), c.expected);
        }
    }
}

TEST(ScanBomb, ALargeOneFailsInTheTimeOfOneHundredScans) {
    // 2048 x 2048 with 3000 scans: some 10 s of processor time if read whole, about 0.3 s up to
    // the 101st scan.
    const std::vector<std::uint8_t> bomb = ScanBomb(2048, 3000);
    ASSERT_LT(bomb.size(), 100u * 1024);
    for (const DecodePath& path : kDecodePaths) {
        SCOPED_TRACE(path.name);
        TempDir dir;
        ChildSetup setup;
        setup.TimeLimit = std::chrono::seconds(120);
        const auto outcome =
            RunInChild([&] { return Outcome([&] { path.decode(bomb, dir); }); }, setup);
        EXPECT_EQ(outcome.Output, "JPEG エラー #" + std::to_string(kTooManyScansCode))
            << outcome.Describe();
        EXPECT_LT(outcome.CpuSeconds, 3.0);
    }
}

// A file that streams without end, a device, a FIFO and a file that holds less than its size:
// each fails like a damaged photo, when loaded or at its first copy, in bounded time and memory.
TEST(EndlessReads, FilesThatAreNotWhatTheirSizeSaysFailLikeDamagedPhotos) {
    const std::string ended = "JPEG エラー #" + std::to_string(detail::kInputEndedCode);
    const std::string empty = "JPEG エラー #" + std::to_string(detail::kInputEmptyCode);
    struct Case {
        const char* name;
        std::function<bool(const std::string& path)> make;  // false: not on this machine
        std::string atLoad;                                 // the error of LoadPhoto, or ""
        std::string atCopy;                                 // else that of the first copy
    };
    auto linkTo = [](const char* target) {
        return [target](const std::string& path) {
            struct stat st;
            return ::stat(target, &st) == 0 && ::symlink(target, path.c_str()) == 0;
        };
    };
    const Case cases[] = {
        // Size 0, but bytes without end.
        {"/proc/self/pagemap", linkTo("/proc/self/pagemap"), ended, ""},
        // Size 4096, but a line of text.
        {"a sysfs file", linkTo("/sys/kernel/mm/transparent_hugepage/enabled"), ended, ""},
        // Not a regular file: read as empty, as an empty photo fails.
        {"/dev/zero", linkTo("/dev/zero"), "", empty},
        {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "",
         empty},
        {"an empty file",
         [](const std::string& path) {
             test::WriteFileBytes(path, "");
             return true;
         },
         "", empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("photo.jpg");
        if (!c.make(path)) {
            std::printf("(%s: not on this machine)\n", c.name);
            continue;
        }
        ChildSetup setup;
        setup.TimeLimit = std::chrono::seconds(30);
        const auto outcome = RunInChild(
            [&] {
                LoadedPhoto photo;
                const std::string atLoad = Outcome([&] { photo.LoadPhoto(path); });
                if (!atLoad.empty()) return "load: " + atLoad;
                RgbRaster bitmap;
                JpegObject jpeg;
                return "copy: " + Outcome([&] {
                           WriteScaledJpeg(photo, bitmap, jpeg, 64, dir.File("copy.jpg"));
                       });
            },
            setup);
        EXPECT_EQ(outcome.Output, c.atLoad.empty() ? "copy: " + c.atCopy : "load: " + c.atLoad)
            << outcome.Describe();
        EXPECT_LT(outcome.CpuSeconds, 2.0);
        if (!test::kUnderAddressSanitizer) {
            EXPECT_LT(outcome.PeakRssKb, 200 * 1024);
        }
    }
}

}  // namespace
}  // namespace zenfo
