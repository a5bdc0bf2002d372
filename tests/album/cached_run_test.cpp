// Runs with a cache of copies against runs without one: the same files byte for byte, whatever the
// cache holds, on one thread and with workers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "album/run/copy_cache.h"
#include "support/files.h"
#include "support/icc_profiles.h"
#include "support/jpeg_maker.h"
#include "support/run_folder.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::TempDir;

using Files = std::map<std::string, std::string>;  // name -> bytes

// Only regular files are read, so the cache's own folder inside a run folder is skipped; keying by
// name makes the comparison independent of directory order.
Files FilesIn(const std::string& folder) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[entry.path().filename().string()] = test::ReadFileBytes(entry.path().string());
    }
    return files;
}

// What a Change may alter between two runs; DisplayDepth is given to each LoadedPhoto, so an
// altered depth takes effect in the second run.
struct RunSetup {
    AlbumSettings Settings;
    int DisplayDepth = kDefaultDisplayDepth;
};

std::string Photo(int width, int height, int seed, int components = 3, bool progressive = false,
                  const std::string& profile = "") {
    test::JpegRecipe recipe = test::SeededRecipe(width, height, seed, components);
    recipe.Progressive = progressive;
    recipe.IccProfile = profile;
    return test::MakeJpeg(recipe);
}

// Names start at b so that a-first.jpg, added later by a Change, sorts in front of all of them;
// f-same-as-b is made with the same arguments as b-wide.
Files Photos() {
    return {
        {"b-wide.jpg", Photo(300, 200, 1)},
        {"c-tall-progressive.jpg", Photo(120, 250, 2, 3, true)},
        {"d-grey.jpg", Photo(90, 70, 3, 1)},
        {"e-flat.jpg", Photo(1000, 7, 4)},  // a sliver: its copies are 1 pixel high
        {"f-same-as-b.jpg", Photo(300, 200, 1)},
        // Tagged: the profile goes into its copies; converted through its profile.
        {"g-tagged.jpg",
         Photo(80, 60, 5, 3, false, test::InstalledProfile("colord/SwappedRedAndGreen.icc"))},
        {"h-cmyk-tagged.jpg",
         Photo(60, 80, 6, 4, false, test::InstalledProfile("ghostscript/default_cmyk.icc"))},
    };
}

// Paths are joined by plain concatenation, so folder must already end in a separator.
void Put(const std::string& folder, const Files& files) {
    for (const auto& [name, bytes] : files) test::WriteFileBytes(folder + name, bytes);
}

// Every file of every entry of the cache, changed by damage.
void DamageEntries(const CopyCache& cache, const std::function<void(std::string&)>& damage) {
    // Every item in the cache folder is read and rewritten in place as a file.
    for (const auto& entry : std::filesystem::directory_iterator(cache.Folder())) {
        std::string bytes = test::ReadFileBytes(entry.path().string());
        damage(bytes);
        test::WriteFileBytes(entry.path().string(), bytes);
    }
}

// How long after its last change a photo's file is known by its identity, in these tests.
constexpr double kSettle = 0.05;
// 70 ms is longer than kSettle's 50 ms, so files written just before count as settled.
void WaitToSettle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
}

// What happens between a first run and a second one over the same folder, done alike to a folder
// worked on with the cache and to one worked on without.
struct Change {
    const char* what;
    std::function<void(const std::string& folder, RunSetup& setup)> toFolder;
    std::function<void(const CopyCache& cache)> toCache;
};

// toFolder is applied to both folders and to the setup; toCache touches only the cache of the run
// that has one.
const Change kChanges[] = {
    {"nothing", nullptr, nullptr},
    {"a new title", [](const std::string&, RunSetup& s) { s.Settings.Title = "夏"; }, nullptr},
    {"smaller thumbnails",
     [](const std::string&, RunSetup& s) { s.Settings.ThumbSize = SizeChoice::Small; }, nullptr},
    {"no enlarged copies",
     [](const std::string&, RunSetup& s) { s.Settings.LinkTarget = LinkChoice::OriginalFile; },
     nullptr},
    {"larger enlarged copies",
     [](const std::string&, RunSetup& s) { s.Settings.BodySize = SizeChoice::Large; }, nullptr},
    {"an 8-bit display", [](const std::string&, RunSetup& s) { s.DisplayDepth = 8; }, nullptr},
    {"a photo added in front (every number shifts)",
     [](const std::string& folder, RunSetup&) {
         test::WriteFileBytes(folder + "a-first.jpg", Photo(64, 64, 9));
     },
     nullptr},
    {"a photo rewritten in place, its size and times kept",
     [](const std::string& folder, RunSetup&) {
         // The new picture keeps the old size, access time and change time, so this case fails if
         // the cache reuses copies for a file whose metadata alone is unchanged.
         const std::string path = folder + "b-wide.jpg";
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         // Another picture, padded after its end to the old length.
         std::string other = Photo(200, 100, 7);
         // The new picture must be shorter, so that zero padding brings it to exactly the old
         // length.
         ASSERT_LT(other.size(), static_cast<std::size_t>(before.st_size));
         other.resize(static_cast<std::size_t>(before.st_size), '\0');
         test::WriteFileBytes(path, other);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
     },
     nullptr},
    {"every entry with a byte flipped", nullptr,
     [](const CopyCache& cache) {
         // Flips bit 0x10 of the middle byte, for example index 500 of a 1000-byte entry.
         DamageEntries(cache, [](std::string& e) { e[e.size() / 2] ^= 0x10; });
     }},
    {"every entry cut short", nullptr,
     [](const CopyCache& cache) {
         // Keeps two thirds, for example 600 of 900 bytes.
         DamageEntries(cache, [](std::string& e) { e.resize(e.size() * 2 / 3); });
     }},
    {"every entry of another format version", nullptr,
     [](const CopyCache& cache) { DamageEntries(cache, [](std::string& e) { e[8] = 99; }); }},
};

// 11 changes, 2 job counts and 2 preview settings give 44 cases, each with two runs per folder.
TEST(CachedRunTest, MakesWhatARunWithoutTheCacheMakesWhateverTheCacheHolds) {
    for (const Change& change : kChanges) {
        for (int jobs : {1, 3}) {
            for (bool showsPreview : {false, true}) {
                SCOPED_TRACE(std::string(change.what) + ", " + std::to_string(jobs) + " jobs" +
                             (showsPreview ? ", preview shown" : ""));
                TempDir with;
                TempDir without;
                // The cache lives in a subfolder of the run folder, which FilesIn does not list,
                // so both folders must end up with the same file lists.
                const CopyCache cache(with.File("cache"), CopyCache::kDefaultLimit, kSettle);
                Put(with.Path(), Photos());
                Put(without.Path(), Photos());
                // Settled, so that the cache records the photos' files (then read no more).
                WaitToSettle();
                RunSetup setup;
                // Enlarged copies are created, so the body-size and link changes have copies to
                // compare.
                setup.Settings.LinkTarget = LinkChoice::CreatedFile;
                auto runBoth = [&] {
                    // A fresh LoadedPhoto per pass, built with the current depth, so the first
                    // pass's decode does not carry into the second.
                    LoadedPhoto withPhoto(setup.DisplayDepth);
                    LoadedPhoto withoutPhoto(setup.DisplayDepth);
                    EXPECT_EQ(test::RunFolder(with.Path(), {.Settings = setup.Settings,
                                                            .Jobs = jobs,
                                                            .ShowsPreview = showsPreview,
                                                            .Cache = &cache,
                                                            .Photo = &withPhoto})
                                  .Error,
                              "");
                    // The reference run: no cache and default jobs.
                    EXPECT_EQ(test::RunFolder(without.Path(), {.Settings = setup.Settings,
                                                               .ShowsPreview = showsPreview,
                                                               .Photo = &withoutPhoto})
                                  .Error,
                              "");
                    EXPECT_EQ(FilesIn(with.Path()), FilesIn(without.Path()));
                };
                // The first pass fills the cache; the second pass, after the change, must still
                // match the run without the cache.
                runBoth();
                if (change.toFolder) {
                    change.toFolder(with.Path(), setup);
                    // The setup was already changed by the first call, so the second call gets a
                    // throwaway one and only its folder writes count.
                    RunSetup ignored;
                    change.toFolder(without.Path(), ignored);
                    // New or rewritten files must settle too before the cache may record them.
                    WaitToSettle();
                }
                if (change.toCache) change.toCache(cache);
                runBoth();
            }
        }
    }
}

// The copies come from the cache: an entry planted under a photo's key is what the album gets.
// The photo is decoded only for a window that shows it.
TEST(CachedRunTest, AReusedPhotoIsNotDecodedUnlessTheWindowShowsIt) {
    const std::string photo = Photo(300, 200, 1);
    for (int jobs : {1, 3}) {
        for (bool showsPreview : {false, true}) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs" + (showsPreview ? ", preview shown" : ""));
            TempDir dir;
            // Default limit and settle time.
            const CopyCache cache(dir.File("cache"));
            test::WriteFileBytes(dir.File("photo.jpg"), photo);
            const ContentHash hash = HashContent(test::AsBytes(photo));
            // Planted under the key built from the photo's hash, 128 and the default depth; the
            // bytes are not a JPEG, so finding them in the album shows they came from the cache.
            ASSERT_TRUE(cache.Store(CopyKeyOf(hash, 128, kDefaultDisplayDepth),
                                    test::AsBytes("planted thumbnail")));
            LoadedPhoto loaded;
            EXPECT_EQ(
                test::RunFolder(
                    dir.Path(),
                    {.Jobs = jobs, .ShowsPreview = showsPreview, .Cache = &cache, .Photo = &loaded})
                    .Error,
                "");
            EXPECT_EQ(test::ReadFileBytes(dir.File("zenfo-s-photo0000.jpg")), "planted thumbnail");
            // Without a preview, nothing decodes the photo; with one, the window's decode is ready
            // after the run.
            EXPECT_EQ(loaded.DecodedIfReady() != nullptr, showsPreview);
        }
    }
}

TEST(CachedRunTest, ACacheThatCannotBeWrittenFailsNothing) {
    TempDir dir;
    TempDir reference;
    // A regular file where the cache's parent folder should be, so the cache can never create its
    // folder.
    test::WriteFileBytes(dir.File("not-a-folder"), "");
    const CopyCache cache(dir.File("not-a-folder/cache"));
    for (const std::string& folder : {dir.Path(), reference.Path()}) {
        Put(folder, Photos());
    }
    RunSetup setup;
    setup.Settings.LinkTarget = LinkChoice::CreatedFile;
    // The second pass runs over the first pass's output in both folders, so existing copies are
    // overwritten alike.
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        EXPECT_EQ(
            test::RunFolder(
                dir.Path(),
                {.Settings = setup.Settings, .Jobs = jobs, .ShowsPreview = false, .Cache = &cache})
                .Error,
            "");
        EXPECT_EQ(test::RunFolder(reference.Path(),
                                  {.Settings = setup.Settings, .Jobs = jobs, .ShowsPreview = false})
                      .Error,
                  "");
        Files files = FilesIn(dir.Path());
        // The blocking file is only in dir, so it is left out before comparing.
        files.erase("not-a-folder");
        EXPECT_EQ(files, FilesIn(reference.Path()));
    }
}

}  // namespace
}  // namespace zenfo
