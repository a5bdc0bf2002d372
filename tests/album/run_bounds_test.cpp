// The album run within bounds of time and memory, with one thread as with several: photos wait
// for memory rather than fail, hostile files fail alike and quickly, and the first failure stops
// every worker at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "album/errors.h"
#include "album/run.h"
#include "album/scan.h"
#include "quiet_run.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/jpeg_markers.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::ChildSetup;
using test::RunInChild;
using test::TempDir;

// A window that shows nothing, with or without a preview, making enlarged copies.
test::RecordingWindow SilentWindow(bool showsPreview) {
    AlbumSettings settings;
    settings.LinkTarget = LinkChoice::CreatedFile;
    return test::RecordingWindow(settings, showsPreview);
}

// How a run is made: its threads, its memory limit (0: the default) and its window.
struct RunShape {
    int jobs = 1;
    std::uint64_t memoryLimit = 0;
    bool showsPreview = false;
    std::string Name() const {
        return std::to_string(jobs) + " jobs" + (showsPreview ? ", preview" : "");
    }
};

// Runs the album of folder; the error that ended it ("" when it finished), then every file the
// folder holds afterwards with a digest of its bytes, one a line.
std::string RunAndList(const std::string& folder, const RunShape& shape) {
    const ScannedFolder scanned = ScanPhotoFolder(folder);
    LoadedPhoto photo;
    SlideshowState slideshow;
    test::RecordingWindow window = SilentWindow(shape.showsPreview);
    RunContext ctx{scanned.PhotoFolder, scanned.Photos, photo, slideshow, shape.jobs};
    if (shape.memoryLimit > 0) ctx.MemoryLimit = shape.memoryLimit;
    std::string result;
    try {
        RunAlbum(ctx, window);
    } catch (const std::exception& e) {
        result = e.what();
    }
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::error_code ec;
        files[name] = entry.is_regular_file(ec) && !entry.is_symlink(ec)
                          ? std::to_string(std::hash<std::string>()(
                                test::ReadFileBytes(entry.path().string())))
                          : "-";
    }
    for (const auto& [name, digest] : files) result += "\n" + name + " " + digest;
    return result;
}

// Runs in a child on a fresh copy of the folder made by make; what RunAndList says.
test::ChildOutcome RunInFreshFolder(const std::function<void(const TempDir&)>& make,
                                    const RunShape& shape) {
    TempDir dir;
    make(dir);
    ChildSetup setup;
    setup.TimeLimit = std::chrono::seconds(90);
    return RunInChild([&] { return RunAndList(dir.Path(), shape); }, setup);
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A progressive photo of side x side flat pixels: a few kilobytes that decode into a raster of
// side x side x 3 bytes and as much again of the library's buffers.
std::string FlatProgressive(int side, int shade, int scans = 0) {
    test::JpegRecipe recipe;
    recipe.Width = side;
    recipe.Height = side;
    recipe.Progressive = true;
    recipe.Pixel = [shade](int, int, std::uint8_t* s) {
        s[0] = static_cast<std::uint8_t>(shade);
        s[1] = static_cast<std::uint8_t>(255 - shade);
        s[2] = 128;
    };
    const std::string jpeg = test::MakeJpeg(recipe);
    return scans > 0 ? test::WithScansRepeated(jpeg, scans) : jpeg;
}

TEST(RunBounds, PhotosThatEachNeedMostOfTheLimitDecodeOneAtATimeWithAnyJobs) {
    // 4 photos of 1536 x 1536 and 100 scans (slow enough for decodes to overlap): a decode holds
    // 6.75 MiB of raster and 6.75 MiB of the library's coefficients (13.5 MiB with the raster,
    // 6.75 without when the copies are made from the rows).
    std::vector<std::string> photos;
    for (int i = 0; i < 4; ++i) photos.push_back(FlatProgressive(1536, 40 + 50 * i, 100));
    const auto make = [&](const TempDir& dir) {
        for (int i = 0; i < 4; ++i) {
            test::WriteFileBytes(dir.File("p" + std::to_string(i) + ".jpg"), photos[i]);
        }
    };
    const std::uint64_t limit = 14 << 20;
    const auto one = RunInFreshFolder(make, {1, limit, false});
    ASSERT_EQ(FirstLine(one.Output), "") << one.Describe();
    const auto base = RunInFreshFolder([](const TempDir&) {}, {1, limit, false});
    for (const RunShape shape : {RunShape{4, limit, false}, RunShape{4, limit, true}}) {
        SCOPED_TRACE(shape.Name());
        const auto many = RunInFreshFolder(make, shape);
        EXPECT_EQ(many.Output, one.Output) << many.Describe();
        // Four decodes at once would hold 27 to 54 MiB; one at a time, within the limit.
        if (!test::kUnderAddressSanitizer) {
            EXPECT_LT(many.PeakRssKb - base.PeakRssKb, static_cast<long>(limit / 1024) + 8 * 1024);
        }
        EXPECT_LT(many.CpuSeconds, 20.0);
    }
}

// A photo of two components (colours no conversion exists for) fails with its conversion error
// before its memory is weighed, on one thread as with several.
TEST(RunBounds, APhotoThatAloneNeedsMoreThanTheLimitFailsAlikeWithAnyJobs) {
    test::JpegRecipe twoComponents;
    twoComponents.Width = 2048;
    twoComponents.Height = 2048;  // 12 MiB of raster if it could be decoded
    twoComponents.Components = 2;
    const struct {
        const char* name;
        std::string photo;
        std::string error;
    } cases[] = {
        {"6 MiB to decode", FlatProgressive(1024, 90), "システム リソースが足りません"},
        {"two components", test::MakeJpeg(twoComponents), "JPEG エラー #27"},
    };
    const std::uint64_t limit = 5 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto make = [&](const TempDir& dir) {
            test::WriteFileBytes(dir.File("a.jpg"), FlatProgressive(64, 10));
            test::WriteFileBytes(dir.File("b.jpg"), c.photo);
            test::WriteFileBytes(dir.File("c.jpg"), FlatProgressive(64, 200));
        };
        const auto one = RunInFreshFolder(make, {1, limit, false});
        EXPECT_EQ(FirstLine(one.Output), c.error) << one.Describe();
        for (const RunShape shape : {RunShape{2, limit, false}, RunShape{3, limit, true}}) {
            SCOPED_TRACE(shape.Name());
            const auto many = RunInFreshFolder(make, shape);
            EXPECT_EQ(many.Output, one.Output) << many.Describe();
            EXPECT_LT(many.CpuSeconds, 10.0);
        }
    }
}

TEST(RunBounds, HostileFilesFailAlikeWithAnyJobsAndQuickly) {
    const std::string good = FlatProgressive(200, 30);
    const struct {
        const char* name;
        std::function<void(const TempDir&)> hostile;
        std::string error;
    } cases[] = {
        {"a scan bomb",
         [](const TempDir& dir) {
             test::WriteFileBytes(dir.File("b.jpg"), FlatProgressive(2048, 99, 3000));
         },
         "JPEG エラー #" + std::to_string(kTooManyScansCode)},
        {"a link to a file without end",
         [](const TempDir& dir) {
             std::filesystem::create_symlink("/proc/self/pagemap", dir.File("b.jpg"));
         },
         "JPEG エラー #43"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto make = [&](const TempDir& dir) {
            test::WriteFileBytes(dir.File("a.jpg"), good);
            c.hostile(dir);
            test::WriteFileBytes(dir.File("c.jpg"), good);
        };
        for (const RunShape shape : {RunShape{1}, RunShape{2}, RunShape{4, 0, true}}) {
            SCOPED_TRACE(shape.Name());
            const auto outcome = RunInFreshFolder(make, shape);
            EXPECT_EQ(FirstLine(outcome.Output), c.error) << outcome.Describe();
            // A failed run puts none of its files under their names.
            EXPECT_EQ(outcome.Output.find("zenfo-photo0000.html"), std::string::npos);
            EXPECT_EQ(outcome.Output.find("index.html"), std::string::npos);
            EXPECT_LT(outcome.CpuSeconds, 4.0);
            if (!test::kUnderAddressSanitizer) {
                EXPECT_LT(outcome.PeakRssKb, 400 * 1024);
            }
        }
    }
}

TEST(RunBounds, TheFirstFailureStopsEveryWorkerAtOnce) {
    // A damaged first photo, then six that each take a second or more to decode (4096 x 4096,
    // 100 scans): the run ends at the first, without decoding the others.
    const std::string slow = FlatProgressive(4096, 70, 100);
    const auto make = [&](const TempDir& dir) {
        test::WriteFileBytes(dir.File("a.jpg"), "not a photo");
        for (int i = 0; i < 6; ++i) {
            test::WriteFileBytes(dir.File("slow" + std::to_string(i) + ".jpg"), slow);
        }
    };
    for (const RunShape shape : {RunShape{2}, RunShape{4, 0, true}}) {
        SCOPED_TRACE(shape.Name());
        const auto outcome = RunInFreshFolder(make, shape);
        EXPECT_EQ(FirstLine(outcome.Output), "JPEG エラー #53") << outcome.Describe();
        EXPECT_LT(outcome.CpuSeconds, 2.0);
    }
}

// Under an address-space limit: the threads of a run, or the library's buffers, cannot be had.
// Checked in a process of its own: memory that earlier tests freed would serve what the limit is
// meant to refuse.
TEST(RunBounds, ResourcesThatCannotBeHadGiveTheResourceMessageWithAnyJobs) {
    if (test::kUnderAddressSanitizer) GTEST_SKIP() << "no address-space limit under ASan";
    if (!std::getenv("ZENFO_FRESH_PROCESS")) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        const std::string command =
            std::string("ZENFO_FRESH_PROCESS=1 '") + self +
            "' --gtest_filter=" + ::testing::UnitTest::GetInstance()->current_test_suite()->name() +
            "." + ::testing::UnitTest::GetInstance()->current_test_info()->name() + " 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        ASSERT_TRUE(pipe);
        std::string output;
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
            output.append(buffer, got);
        }
        EXPECT_EQ(::pclose(pipe.release()), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    const std::string photo = FlatProgressive(2048, 60);
    for (const int headroomMiB : {2, 24}) {
        for (const int jobs : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(headroomMiB) + " MiB to spare, " + std::to_string(jobs) +
                         " jobs");
            TempDir dir;
            test::WriteFileBytes(dir.File("a.jpg"), photo);
            ChildSetup setup;
            setup.TimeLimit = std::chrono::seconds(120);
            const auto outcome = RunInChild(
                [&] {
                    // The scan, the window and the index come first; then the space is cut.
                    const ScannedFolder scanned = ScanPhotoFolder(dir.Path());
                    LoadedPhoto loaded;
                    SlideshowState slideshow;
                    test::RecordingWindow window = SilentWindow(false);
                    std::ifstream statm("/proc/self/statm");
                    long pages = 0;
                    statm >> pages;
                    const rlim_t bytes =
                        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                        (static_cast<rlim_t>(headroomMiB) << 20);
                    const rlimit limit{bytes, bytes};
                    if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
                    try {
                        RunAlbum({scanned.PhotoFolder, scanned.Photos, loaded, slideshow, jobs},
                                 window);
                    } catch (const std::exception& e) {
                        return std::string(e.what());
                    }
                    return std::string("finished");
                },
                setup);
            EXPECT_EQ(outcome.Output, "システム リソースが足りません") << outcome.Describe();
        }
    }
}

}  // namespace
}  // namespace zenfo
