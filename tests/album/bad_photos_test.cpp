// Bad photos through a whole album run: each fails with its exact message or still gets its
// copies, the process stays small, and nothing is lost. Inputs that once made the fuzzer fail
// are kept in fuzz_regressions/ and run the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "album/errors.h"
#include "album/picture/jpeg_codec.h"
#include "album/picture/picture.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/jpeg_decode.h"
#include "support/jpeg_maker.h"
#include "support/jpeg_markers.h"
#include "support/nothing_lost.h"
#include "support/run_folder.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

namespace fs = std::filesystem;
using test::ChildOutcome;
using test::Exists;
using test::TempDir;

// A photo with something to see: a gradient with a checker pattern.
std::string GoodPhoto(int width = 64, int height = 48, int components = 3) {
    test::JpegRecipe recipe;
    recipe.Width = width;
    recipe.Height = height;
    recipe.Components = components;
    recipe.Quality = 90;
    recipe.Pixel = [&](int x, int y, std::uint8_t* s) {
        for (int c = 0; c < components; ++c) {
            s[c] = static_cast<std::uint8_t>((x * 4 + y * 2 + c * 60 + ((x / 8 + y / 8) % 2) * 50) %
                                             256);
        }
    };
    return test::MakeJpeg(recipe);
}

test::Marker MarkerOf(const std::vector<test::Marker>& markers, int code) {
    auto it = std::find_if(markers.begin(), markers.end(),
                           [&](const test::Marker& m) { return m.Code == code; });
    if (it == markers.end()) throw std::runtime_error("no marker " + std::to_string(code));
    return *it;
}

std::vector<test::Marker> Markers(const std::string& jpeg) {
    auto markers = test::ParseMarkers(jpeg);
    if (!markers) throw std::runtime_error("the photo does not parse");
    return *markers;
}

// Where the scan data begin: just after the SOS marker segment.
std::size_t ScanDataStart(const std::string& jpeg) {
    const test::Marker sos = MarkerOf(Markers(jpeg), 0xDA);
    return sos.Offset + 4 + sos.Payload.size();
}

std::string WithoutHuffmanTables(const std::string& jpeg) {
    std::string out = jpeg;
    auto markers = Markers(jpeg);
    std::reverse(markers.begin(), markers.end());
    for (const test::Marker& m : markers) {
        if (m.Code == 0xC4) out.erase(m.Offset, 4 + m.Payload.size());
    }
    return out;
}

// The scan's first component takes its tables from slot 2, which the file never fills.
std::string ScanUsingAnUndefinedHuffmanTable(const std::string& jpeg) {
    std::string out = jpeg;
    const test::Marker sos = MarkerOf(Markers(jpeg), 0xDA);
    out[sos.Offset + 4 + 2] = static_cast<char>(0x22);  // Td = 2, Ta = 2 of component 1
    return out;
}

// The photo with its frame header (baseline, progressive or arithmetic) changed.
std::string WithFrame(const std::string& jpeg, int precision, int width, int height) {
    std::string out = jpeg;
    const auto markers = Markers(jpeg);
    const auto frame = std::find_if(markers.begin(), markers.end(), [](const test::Marker& m) {
        return m.Code == 0xC0 || m.Code == 0xC2 || m.Code == 0xC9;
    });
    if (frame == markers.end()) throw std::runtime_error("no frame header");
    const test::Marker sof = *frame;
    const std::size_t at = sof.Offset + 4;
    out[at] = static_cast<char>(precision);
    out[at + 1] = static_cast<char>(height >> 8);
    out[at + 2] = static_cast<char>(height & 0xFF);
    out[at + 3] = static_cast<char>(width >> 8);
    out[at + 4] = static_cast<char>(width & 0xFF);
    return out;
}

// The same photo with arithmetic coding, by jpegtran (libjpeg-turbo-progs).
std::string Arithmetic(const std::string& jpeg) {
    TempDir dir;
    test::WriteFileBytes(dir.File("in.jpg"), jpeg);
    const std::string command =
        "jpegtran -arithmetic -outfile '" + dir.File("out.jpg") + "' '" + dir.File("in.jpg") + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("jpegtran failed");
    return test::ReadFileBytes(dir.File("out.jpg"));
}

std::string PngFile() {
    // The signature and an IHDR chunk of a 1 x 1 RGB picture.
    return std::string(
        "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde", 33);
}

// An album run over one photo folder inside a root folder of its own, in a child process so
// that its peak memory can be measured and a crash cannot take the test with it.
struct AlbumOutcome {
    ChildOutcome child;
    std::string message;  // the error that ended the run, empty when it finished
};

AlbumOutcome RunAlbumInChild(const std::string& photoFolder,
                             std::chrono::milliseconds timeLimit = std::chrono::seconds(120)) {
    AlbumSettings settings;
    settings.LinkTarget = LinkChoice::CreatedFile;  // thumbnail (128) and enlarged copy (512)
    settings.AfterRun = AfterRunChoice::NoAction;
    test::ChildSetup setup;
    setup.TimeLimit = timeLimit;
    AlbumOutcome outcome;
    outcome.child = test::RunInChild(
        [&] { return test::RunFolder(photoFolder, {.Settings = settings}).Error; }, setup);
    if (outcome.child.Exited && outcome.child.ExitCode == 0) {
        outcome.message = outcome.child.Output;
    }
    return outcome;
}

// The size of a written copy, or nullopt when it is missing or not a sound JPEG file.
std::optional<std::pair<int, int>> CopySize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    auto image = test::DecodeForTest(test::ReadFileBytes(path));
    if (!image) return std::nullopt;
    return std::make_pair(image->Width, image->Height);
}

// Several times what a run over one small photo needs, sanitizers included (about 25 MB); a
// hundredth of the 12 GB raster of 65500 x 65500 pixels.
constexpr long kSmallProcessKb = 128 * 1024;

TEST(BadPhotosTest, EachFailsWithItsMessageOrStillGetsItsCopies) {
    const std::string good = GoodPhoto();
    const std::size_t scan = ScanDataStart(good);
    // Photos of a few hundred bytes or a few kilobytes that declare 49157 x 27397 pixels.
    auto huge = [](const std::string& photo) { return WithFrame(photo, 8, 49157, 27397); };
    test::JpegRecipe progressive;
    progressive.Width = 64;
    progressive.Height = 48;
    progressive.Progressive = true;
    const std::string grey = GoodPhoto(64, 48, 1);

    struct Row {
        const char* what;
        const char* fileName;
        std::string bytes;
        std::string message;  // empty: the copies are written
        int width = 0;        // the photo's size, when its copies are written
        int height = 0;
    };
    const std::vector<Row> rows = {
        {"truncated after the header (warning only)", "cut-header.jpg", good.substr(0, scan), "",
         64, 48},
        {"truncated in the middle of the scan data (warning only)", "cut-scan.jpg",
         good.substr(0, scan + (good.size() - scan) / 2), "", 64, 48},
        {"garbage after SOI", "garbage.jpg",
         std::string("\xFF\xD8", 2) + "no marker follows, only words", "JPEG エラー #51"},
        // libjpeg-turbo falls back on the standard tables of Annex K, which the file used.
        {"no Huffman table at all", "no-dht.jpg", WithoutHuffmanTables(good), "", 64, 48},
        {"a scan using a Huffman table the file never defines", "undefined-dht.jpg",
         ScanUsingAnUndefinedHuffmanTable(good), "JPEG エラー #50"},
        // Debian's libjpeg-turbo decodes arithmetic coding.
        {"arithmetic coding", "arith.jpg", Arithmetic(good), "", 64, 48},
        {"12-bit samples", "twelve.jpg", WithFrame(good, 12, 64, 48), "JPEG エラー #15"},
        // More pixels declared than the bytes can hold: refused when the header is read.
        {"a header claiming 65500 x 65500", "huge.jpg", WithFrame(good, 8, 65500, 65500),
         "JPEG エラー #41"},
        {"huge header, baseline, no scan data", "huge-cut.jpg", huge(good).substr(0, scan),
         "JPEG エラー #41"},
        {"huge header, progressive", "huge-progressive.jpg", huge(test::MakeJpeg(progressive)),
         "JPEG エラー #41"},
        {"huge header, grey", "huge-grey.jpg", huge(grey), "JPEG エラー #41"},
        {"huge header, arithmetic coding", "huge-arith.jpg", huge(Arithmetic(good)),
         "JPEG エラー #41"},
        // Far more pixels than bytes, but a raster of 36 MB: decoded with grey fill.
        {"4000 x 3000 declared, no scan data", "cut-large.jpg",
         WithFrame(good, 8, 4000, 3000).substr(0, scan), "", 4000, 3000},
        {"length 0", "empty.jpg", "", "JPEG エラー #42"},
        {"1 x 1", "dot.jpg", GoodPhoto(1, 1), "", 1, 1},
        {"CMYK", "cmyk.jpg", GoodPhoto(40, 30, 4), "", 40, 30},
        {"a text file", "text.jpg", "This is a note, not a photo.\n", "JPEG エラー #53"},
        {"a PNG named .jpg", "picture.jpg", PngFile(), "JPEG エラー #53"},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir root;
        const std::string photos = root.Path() + "photos/";
        fs::create_directory(photos);
        test::WriteFileBytes(photos + row.fileName, row.bytes);
        const test::NothingLost guard(root.Path(), photos);

        const AlbumOutcome outcome = RunAlbumInChild(photos);
        ASSERT_TRUE(outcome.child.Exited && outcome.child.ExitCode == 0)
            << outcome.child.Describe();
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_LT(outcome.child.PeakRssKb, kSmallProcessKb);
        EXPECT_TRUE(guard.Check());

        const auto thumb = CopySize(photos + "zenfo-s-photo0000.jpg");
        const auto body = CopySize(photos + "zenfo-photo0000.jpg");
        if (row.message.empty()) {
            const BoxSize thumbSize = FitToBox(row.width, row.height, 128);
            const BoxSize bodySize = FitToBox(row.width, row.height, 512);
            EXPECT_EQ(thumb, std::make_pair(thumbSize.Width, thumbSize.Height));
            EXPECT_EQ(body, std::make_pair(bodySize.Width, bodySize.Height));
            EXPECT_TRUE(Exists(photos + "zenfo-photo0000.html"));
            EXPECT_NE(test::ReadFileBytes(photos + "index.html").find("</html>"),
                      std::string::npos);
        } else {
            // A failing photo fails the run, which writes nothing.
            EXPECT_FALSE(Exists(photos + "zenfo-s-photo0000.jpg"));
            EXPECT_FALSE(Exists(photos + "zenfo-photo0000.jpg"));
            EXPECT_FALSE(Exists(photos + "zenfo-photo0000.html"));
            EXPECT_FALSE(Exists(photos + "index.html"));
        }
    }
}

// A complete photo is never refused for its declared size, however flat: this one, as dense as
// a colour photo can be coded (one flat colour, progressive, Huffman tables made for it: about
// 340 pixels a byte), has a raster over 64 MiB and is made. The same file cut short decodes with
// grey fill while it keeps a byte for every 512 pixels, and is refused, by every way in, with one
// byte less.
TEST(BadPhotosTest, ACompleteLargePhotoIsMadeAndCutShortIsRefusedBelowAByteFor512Pixels) {
    test::JpegRecipe recipe;
    recipe.Width = 5600;
    recipe.Height = 4000;  // 22.4 million pixels: a raster of 67.2 MB
    recipe.Progressive = true;
    recipe.Optimize = true;
    recipe.Pixel = [](int, int, std::uint8_t* s) {
        s[0] = 40;
        s[1] = 160;
        s[2] = 90;
    };
    const std::string whole = test::MakeJpeg(recipe);
    const std::size_t limit = 5600 * 4000 / 512;  // 43750 bytes
    ASSERT_GT(whole.size(), limit);

    // Every way a photo's header is read refuses the shorter file before allocating.
    const std::vector<std::uint8_t> below = test::AsBytes(whole.substr(0, limit - 1));
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"prepare", [&] { detail::PreparedDecode(below, 24); }},
        {"decode", [&] { DecodeJpeg(below, 24); }},
        {"load",
         [&] {
             TempDir dir;
             test::WriteFileBytes(dir.File("below.jpg"), test::AsString(below));
             LoadedPhoto().LoadPhoto(dir.File("below.jpg"));
         }},
    };
    for (const auto& [way, call] : ways) {
        try {
            call();
            ADD_FAILURE() << way << ": not refused";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Code(), 41) << way;
        }
    }
    EXPECT_EQ(detail::PreparedDecode(test::AsBytes(whole.substr(0, limit)), 24).Header().Width,
              5600);

    struct Row {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"complete", whole, ""},
        {"cut to a byte for 512 pixels", whole.substr(0, limit), ""},
        {"cut a byte shorter", whole.substr(0, limit - 1), "JPEG エラー #41"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir root;
        const std::string photos = root.Path() + "photos/";
        fs::create_directory(photos);
        test::WriteFileBytes(photos + "large.jpg", row.bytes);
        const AlbumOutcome outcome = RunAlbumInChild(photos);
        ASSERT_TRUE(outcome.child.Exited && outcome.child.ExitCode == 0)
            << outcome.child.Describe();
        EXPECT_EQ(outcome.message, row.message);
        if (row.message.empty()) {
            EXPECT_EQ(CopySize(photos + "zenfo-s-photo0000.jpg"), std::make_pair(128, 91));
            EXPECT_EQ(CopySize(photos + "zenfo-photo0000.jpg"), std::make_pair(512, 365));
        } else {
            EXPECT_LT(outcome.child.PeakRssKb, kSmallProcessKb);
        }
    }
}

// Every input the fuzzer ever failed on, run as a photo of an album: it fails with one of the
// album's own messages or gets its copies, within a bounded time, without a sanitizer report.
TEST(BadPhotosTest, FuzzFindingsFailCleanlyOrGetTheirCopies) {
    const fs::path folder = ZENFO_FUZZ_REGRESSIONS;
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "README") {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << folder;
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        TempDir root;
        const std::string photos = root.Path() + "photos/";
        fs::create_directory(photos);
        test::WriteFileBytes(photos + "photo.jpg", test::ReadFileBytes(input.string()));
        const test::NothingLost guard(root.Path(), photos);

        const AlbumOutcome outcome = RunAlbumInChild(photos, std::chrono::seconds(60));
        ASSERT_TRUE(outcome.child.Exited && outcome.child.ExitCode == 0)
            << outcome.child.Describe();
        if (outcome.message.empty()) {
            EXPECT_TRUE(CopySize(photos + "zenfo-s-photo0000.jpg").has_value() ||
                        test::ReadFileBytes(photos + "zenfo-s-photo0000.jpg").empty());
            EXPECT_TRUE(Exists(photos + "zenfo-photo0000.html"));
        } else {
            const bool known = outcome.message.rfind("JPEG エラー #", 0) == 0 ||
                               outcome.message == "システム リソースが足りません";
            EXPECT_TRUE(known) << outcome.message;
        }
        EXPECT_TRUE(guard.Check());
    }
}

// A photo that has become a FIFO between the folder scan and the run (the window scans when the
// folder is chosen and runs later) is read as what it holds now, nothing, instead of waiting
// for a writer forever.
TEST(BadPhotosTest, APhotoTurnedIntoAFifoAfterTheScanFailsWithoutHanging) {
    TempDir root;
    const std::string photos = root.Path() + "photos/";
    fs::create_directory(photos);
    test::WriteFileBytes(photos + "photo.jpg", GoodPhoto());
    const ScannedFolder scanned = ScanPhotoFolder(photos);
    ASSERT_EQ(scanned.Photos.size(), 1u);
    fs::remove(photos + "photo.jpg");
    ASSERT_EQ(::mkfifo((photos + "photo.jpg").c_str(), 0644), 0);
    const test::NothingLost guard(root.Path(), photos);

    test::ChildSetup setup;
    setup.TimeLimit = std::chrono::seconds(20);
    const test::ChildOutcome outcome =
        test::RunInChild([&] { return test::RunFolder(scanned).Error; }, setup);
    ASSERT_FALSE(outcome.TimedOut) << "the run waits for a writer of the FIFO";
    ASSERT_TRUE(outcome.Exited && outcome.ExitCode == 0) << outcome.Describe();
    EXPECT_EQ(outcome.Output, "JPEG エラー #42");
    EXPECT_TRUE(guard.Check());
}

}  // namespace
}  // namespace zenfo
