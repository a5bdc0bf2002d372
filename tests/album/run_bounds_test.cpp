// The album run within bounds of time and memory, with one thread as with several: photos wait
// for memory rather than fail, hostile files fail alike and quickly, and the first failure stops
// every worker at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "album/errors.h"
#include "album/run/copy_cache.h"
#include "album/run/run.h"
#include "album/run/scan.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/jpeg_markers.h"
#include "support/run_folder.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::ChildSetup;
using test::RunInChild;
using test::TempDir;

// The window's answer in these runs: enlarged copies besides the thumbnails.
AlbumSettings WithEnlargedCopies() {
    AlbumSettings settings;
    settings.LinkTarget = LinkChoice::CreatedFile;
    return settings;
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
    std::string result =
        test::RunFolder(folder, {.Settings = WithEnlargedCopies(),
                                 .Jobs = shape.jobs,
                                 .ShowsPreview = shape.showsPreview,
                                 .MemoryLimit = shape.memoryLimit > 0 ? shape.memoryLimit
                                                                      : DefaultMemoryLimit()})
            .Error;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::error_code ec;
        // A file of gigabytes (a sparse one) is known by its size.
        const bool large = entry.is_regular_file(ec) && entry.file_size(ec) > (64 << 20);
        files[name] = !entry.is_regular_file(ec) || entry.is_symlink(ec) ? "-"
                      : large ? "size " + std::to_string(entry.file_size(ec))
                              : std::to_string(std::hash<std::string>()(
                                    test::ReadFileBytes(entry.path().string())));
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

// Runs the current test again in a process of its own: memory that earlier tests freed would
// serve what an address-space limit is meant to refuse. True in that process; false in the first,
// which has checked that the test passed there.
bool InFreshProcess() {
    if (std::getenv("ZENFO_FRESH_PROCESS")) return true;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    if (n <= 0) return false;
    self[n] = '\0';
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = std::string("ZENFO_FRESH_PROCESS=1 '") + self +
                                "' --gtest_filter=" + test->test_suite_name() + "." + test->name() +
                                " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    EXPECT_TRUE(pipe);
    if (!pipe) return false;
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        output.append(buffer, got);
    }
    EXPECT_EQ(::pclose(pipe.release()), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return false;
}

// The address space the process has mapped now, plus headroom: what a limit leaves it.
rlim_t SpaceWith(rlim_t headroom) {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
}

// The error for want of memory is made, raised, handed over and read with no memory left at all.
TEST(RunBounds, TheErrorForWantOfMemoryNeedsNoMemory) {
    if (test::kUnderAddressSanitizer) GTEST_SKIP() << "no address-space limit under ASan";
    const auto outcome = RunInChild([] {
        std::vector<void*> held;
        held.reserve(std::size_t{1} << 20);
        const rlimit limit{SpaceWith(0), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
        // Whatever the heap still has, taken in ever smaller pieces.
        for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 2) {
            while (held.size() < held.capacity()) {
                void* piece = std::malloc(size);
                if (piece == nullptr) break;
                held.push_back(piece);
            }
        }
        const char* text = "システム リソースが足りません";
        bool made = false;
        bool handedOver = false;
        try {
            throw EOutOfResources();
        } catch (const EOutOfResources& e) {
            made = std::strcmp(e.what(), text) == 0;
        } catch (...) {
        }
        try {
            std::rethrow_exception(OutOfResourcesError());
        } catch (const EOutOfResources& e) {
            handedOver = std::strcmp(e.what(), text) == 0;
        } catch (...) {
        }
        for (void* piece : held) std::free(piece);
        const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &lifted);
        return std::string(made ? "made" : "not made") + ", " +
               (handedOver ? "handed over" : "not handed over");
    });
    EXPECT_EQ(outcome.Output, "made, handed over") << outcome.Describe();
}

// Under an address-space limit: the threads of a run, or the library's buffers, cannot be had.
TEST(RunBounds, ResourcesThatCannotBeHadGiveTheResourceMessageWithAnyJobs) {
    if (test::kUnderAddressSanitizer) GTEST_SKIP() << "no address-space limit under ASan";
    if (!InFreshProcess()) return;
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
                    // The scan comes first; then the space is cut.
                    const ScannedFolder scanned = ScanPhotoFolder(dir.Path());
                    const rlim_t bytes = SpaceWith(static_cast<rlim_t>(headroomMiB) << 20);
                    const rlimit limit{bytes, bytes};
                    if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
                    const std::string error =
                        test::RunFolder(
                            scanned,
                            {.Settings = WithEnlargedCopies(), .Jobs = jobs, .ShowsPreview = false})
                            .Error;
                    return error.empty() ? std::string("finished") : error;
                },
                setup);
            EXPECT_EQ(outcome.Output, "システム リソースが足りません") << outcome.Describe();
        }
    }
}

// Under every address-space limit, from one that leaves the run next to nothing upwards, a run
// finishes or ends with the resource message (never with a signal), with one thread as with
// several, for a window that shows the photo in hand as for one that does not, and with the cache
// of copies as without it; and wherever one thread finishes, two and four finish too and write
// the same album (workers that cannot have their memory leave the photos to fewer).
TEST(RunBounds, UnderAnyAddressSpaceLimitARunFinishesOrReportsWantOfResources) {
    if (test::kUnderAddressSanitizer) {
        GTEST_SKIP() << "ASan maps its shadow memory as address space: no address-space limit "
                        "can be set under it";
    }
    if (!InFreshProcess()) return;
    // Progressive photos (their coefficients besides their rasters), a baseline one whose
    // copies are made from its rows, a grey one (decoded through the quantizer).
    std::vector<std::pair<std::string, std::string>> photos;
    for (int i = 0; i < 2; ++i) {
        test::JpegRecipe recipe = test::SeededRecipe(800 - 200 * i, 600 + 100 * i, i);
        recipe.Progressive = true;
        photos.emplace_back("p" + std::to_string(i) + ".jpg", test::MakeJpeg(recipe));
    }
    photos.emplace_back("q.jpg", test::MakeJpeg(test::SeededRecipe(640, 480, 7)));
    photos.emplace_back("r.jpg", test::MakeJpeg(test::SeededRecipe(500, 700, 8, 1)));
    const std::string resources = "システム リソースが足りません";
    bool someFailed = false;
    constexpr int kMostHeadroomMiB = 44;
    for (int headroomMiB = 0; headroomMiB <= kMostHeadroomMiB; headroomMiB += 4) {
        for (const bool cached : {false, true}) {
            std::string oneThread;
            for (const RunShape shape :
                 {RunShape{1}, RunShape{2}, RunShape{4}, RunShape{4, 0, true}}) {
                const int jobs = shape.jobs;
                SCOPED_TRACE(std::to_string(headroomMiB) + " MiB to spare, " + shape.Name() +
                             (cached ? ", cache" : ""));
                TempDir dir;
                TempDir cacheDir;
                for (const auto& [name, bytes] : photos)
                    test::WriteFileBytes(dir.File(name), bytes);
                ChildSetup setup;
                setup.TimeLimit = std::chrono::seconds(60);
                const auto outcome = RunInChild(
                    [&] {
                        const ScannedFolder scanned = ScanPhotoFolder(dir.Path());
                        const CopyCache cache(cacheDir.Path());
                        // Cut for the run alone; the listing afterwards has room again.
                        const rlimit limit{SpaceWith(static_cast<rlim_t>(headroomMiB) << 20),
                                           RLIM_INFINITY};
                        if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
                        std::string result =
                            test::RunFolder(scanned, {.Settings = WithEnlargedCopies(),
                                                      .Jobs = jobs,
                                                      .ShowsPreview = shape.showsPreview,
                                                      .Cache = cached ? &cache : nullptr})
                                .Error;
                        const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
                        ::setrlimit(RLIMIT_AS, &lifted);
                        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
                            result += "\n" + entry.path().filename().string() + " " +
                                      std::to_string(std::hash<std::string>()(
                                          test::ReadFileBytes(entry.path().string())));
                        }
                        return result;
                    },
                    setup);
                ASSERT_TRUE(outcome.Exited && outcome.ExitCode == 0) << outcome.Describe();
                const std::string first = FirstLine(outcome.Output);
                EXPECT_TRUE(first.empty() || first == resources) << outcome.Describe();
                if (jobs == 1) {
                    oneThread = first.empty() ? outcome.Output : "";
                    someFailed = someFailed || first == resources;
                } else if (!oneThread.empty()) {
                    // The listing, in directory order, is compared as a set of lines.
                    auto lines = [](const std::string& text) {
                        std::vector<std::string> all;
                        std::istringstream in(text);
                        for (std::string line; std::getline(in, line);) all.push_back(line);
                        std::sort(all.begin(), all.end());
                        return all;
                    };
                    EXPECT_EQ(lines(outcome.Output), lines(oneThread));
                }
                if (headroomMiB == kMostHeadroomMiB) {
                    EXPECT_EQ(first, "") << "the sweep ends where runs finish";
                }
            }
        }
    }
    EXPECT_TRUE(someFailed) << "the sweep begins where runs cannot finish";
}

// A file named like a photo that is 2 GiB of something else, or a small photo followed by 2 GiB,
// is not read whole: the first fails on its first bytes as a damaged photo, the second needs
// more than the memory limit. (Sparse files: they take no disk.)
TEST(RunBounds, AHugeFileNamedLikeAPhotoIsNotReadWhole) {
    const off_t huge = off_t{2} << 30;
    const std::string photo = FlatProgressive(64, 120);
    const struct {
        const char* name;
        std::string head;  // the bytes before the file is stretched to 2 GiB
        std::string error;
    } cases[] = {
        {"zeros", "", "JPEG エラー #53"},
        {"a photo followed by 2 GiB", photo, "システム リソースが足りません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto make = [&](const TempDir& dir) {
            test::WriteFileBytes(dir.File("a.jpg"), photo);
            test::WriteFileBytes(dir.File("b.jpg"), c.head);
            ASSERT_EQ(::truncate(dir.File("b.jpg").c_str(), huge + off_t(c.head.size())), 0);
            test::WriteFileBytes(dir.File("c.jpg"), photo);
        };
        for (const RunShape shape :
             {RunShape{1, 64 << 20}, RunShape{2, 64 << 20}, RunShape{4, 64 << 20, true}}) {
            SCOPED_TRACE(shape.Name());
            const auto outcome = RunInFreshFolder(make, shape);
            EXPECT_EQ(FirstLine(outcome.Output), c.error) << outcome.Describe();
            // A failed run puts none of its files under their names.
            EXPECT_EQ(outcome.Output.find("index.html"), std::string::npos);
            EXPECT_LT(outcome.CpuSeconds, 4.0);
            if (!test::kUnderAddressSanitizer) {
                EXPECT_LT(outcome.PeakRssKb, 400 * 1024);
            }
        }
    }
}

// What the parallel run holds ahead of the writer is bounded by a count of photos and bytes, not
// by the folder: thousands of tiny photos (whose copies a worker makes far faster than the writer
// writes their files) take with two workers about the memory they take on one thread.
TEST(RunBounds, ThousandsOfTinyPhotosTakeWithWorkersWhatTheyTakeOnOneThread) {
    const std::string photo = test::MakeJpeg(test::SeededRecipe(16, 16, 3));
    // Fewer under ASan, where the peak is not measured (only the album compared).
    const int kPhotos = test::kUnderAddressSanitizer ? 300 : 1500;
    const auto make = [&](const TempDir& dir) {
        for (int i = 0; i < kPhotos; ++i) {
            test::WriteFileBytes(dir.File("p" + std::to_string(10000 + i) + ".jpg"), photo);
        }
    };
    const std::uint64_t limit = 1 << 20;
    const auto one = RunInFreshFolder(make, {1, limit});
    ASSERT_EQ(FirstLine(one.Output), "") << one.Describe();
    const auto two = RunInFreshFolder(make, {2, limit});
    EXPECT_EQ(two.Output, one.Output) << two.Describe();
    if (!test::kUnderAddressSanitizer) {
        EXPECT_LT(two.PeakRssKb - one.PeakRssKb, 6 * 1024);
    }
}

// The memory limit holds with any number of workers: the working memory of every decode (the
// library's row buffers, the copies' bitmaps and encodings) is in it, so that many workers do
// not each add their own beyond it; besides it, photos read ahead and copies not yet written take
// at most a quarter of it.
TEST(RunBounds, ManyWorkersStayWithinTheLimit) {
    std::vector<std::string> photos;
    for (int i = 0; i < 48; ++i) photos.push_back(test::MakeJpeg(test::SeededRecipe(800, 600, i)));
    const auto make = [&](const TempDir& dir) {
        for (std::size_t i = 0; i < photos.size(); ++i) {
            test::WriteFileBytes(dir.File("p" + std::to_string(100 + i) + ".jpg"), photos[i]);
        }
    };
    const std::uint64_t limit = 12 << 20;
    const auto base = RunInFreshFolder([](const TempDir&) {}, {1, limit});
    const auto one = RunInFreshFolder(make, {1, limit});
    ASSERT_EQ(FirstLine(one.Output), "") << one.Describe();
    const auto many = RunInFreshFolder(make, {32, limit});
    EXPECT_EQ(many.Output, one.Output) << many.Describe();
    if (!test::kUnderAddressSanitizer) {
        EXPECT_LT(many.PeakRssKb - base.PeakRssKb,
                  static_cast<long>((limit + limit / 4) / 1024) + 8 * 1024);
    }
}

}  // namespace
}  // namespace zenfo
