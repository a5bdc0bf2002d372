#include "album/run/copy_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::NamesIn;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

CopyKey KeyFor(const std::string& photo, int side = 128, int displayDepth = 24) {
    return CopyKeyOf(HashContent(Bytes(photo)), side, displayDepth);
}

// The one entry file of a cache that holds one entry.
std::string OnlyEntry(const CopyCache& cache) {
    const std::vector<std::string> names = NamesIn(cache.Folder());
    if (names.size() != 1) throw std::runtime_error("expected one entry file");
    return cache.Folder() + names[0];
}

void SetAge(const std::string& path, int secondsAgo) {
    const std::time_t then = std::time(nullptr) - secondsAgo;
    const utimbuf times{then, then};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

TEST(CopyCacheTest, HashIsSha256OfTheWholeContent) {
    EXPECT_EQ(HashContent(Bytes("abc")),
              (ContentHash{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                           0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                           0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}));
    std::vector<std::uint8_t> large(3 << 20, 7);
    const ContentHash before = HashContent(large);
    large.back() = 8;
    EXPECT_NE(HashContent(large), before);
}

TEST(CopyCacheTest, FindsWhatWasStoredUnderTheSameKeyOnly) {
    TempDir dir;
    const CopyCache cache(dir.File("cache"));
    const std::vector<std::uint8_t> copy = Bytes(std::string("\xff\xd8 a copy \0 with a zero", 22));
    ASSERT_TRUE(cache.Store(KeyFor("photo"), copy));
    EXPECT_EQ(cache.Find(KeyFor("photo")), copy);
    // Any other part of the key is another copy.
    const struct {
        const char* what;
        CopyKey key;
    } others[] = {
        {"other photo", KeyFor("photo2")},
        {"other side", KeyFor("photo", 129)},
        {"quantized decode", KeyFor("photo", 128, 8)},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.what);
        EXPECT_EQ(cache.Find(other.key), std::nullopt);
    }
    // Display depths that both decode in full colour share their copies.
    EXPECT_EQ(cache.Find(KeyFor("photo", 128, 32)), copy);
    // A copy of length 0 (a box side that gives no pixels) is a copy too.
    ASSERT_TRUE(cache.Store(KeyFor("thin"), {}));
    EXPECT_EQ(cache.Find(KeyFor("thin")), std::vector<std::uint8_t>());
    // Storing again replaces.
    ASSERT_TRUE(cache.Store(KeyFor("photo"), Bytes("newer")));
    EXPECT_EQ(cache.Find(KeyFor("photo")), Bytes("newer"));
    // No temporary file stays behind.
    EXPECT_EQ(NamesIn(cache.Folder()).size(), 2u);
}

TEST(CopyCacheTest, DamagedEntriesAreNeverReturnedAndAreRemoved) {
    const std::vector<std::uint8_t> copy = Bytes(std::string(300, 'c') + "end");
    using Damage = std::function<void(std::string&)>;
    auto flip = [](std::size_t offset) {
        return [offset](std::string& entry) { entry[offset] ^= 0x01; };
    };
    auto fromEnd = [](std::size_t back) {
        return [back](std::string& entry) { entry[entry.size() - back] ^= 0x40; };
    };
    const struct {
        const char* what;
        Damage damage;
    } cases[] = {
        {"magic", flip(0)},
        {"key length", flip(12)},
        {"copy length", flip(16)},
        {"copy hash", flip(30)},
        {"key text", flip(60)},
        {"copy's last byte", fromEnd(1)},
        {"copy's first byte", fromEnd(copy.size())},
        {"cut short by one", [](std::string& e) { e.pop_back(); }},
        {"cut in the header", [](std::string& e) { e.resize(20); }},
        {"empty", [](std::string& e) { e.clear(); }},
        {"a byte more", [](std::string& e) { e += 'x'; }},
        {"another format version", [](std::string& e) { e[8] = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const CopyCache cache(dir.File("cache"));
        ASSERT_TRUE(cache.Store(KeyFor("photo"), copy));
        const std::string path = OnlyEntry(cache);
        std::string entry = ReadFileBytes(path);
        c.damage(entry);
        WriteFileBytes(path, entry);
        EXPECT_EQ(cache.Find(KeyFor("photo")), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(path));
        // The key can be stored again.
        ASSERT_TRUE(cache.Store(KeyFor("photo"), copy));
        EXPECT_EQ(cache.Find(KeyFor("photo")), copy);
    }
}

TEST(CopyCacheTest, AnEntryOfAnotherKeyUnderTheNameIsNotUsed) {
    TempDir dir;
    const CopyCache cache(dir.File("cache"));
    ASSERT_TRUE(cache.Store(KeyFor("photo", 128), Bytes("copy 128")));
    ASSERT_TRUE(cache.Store(KeyFor("photo", 512), Bytes("copy 512")));
    std::vector<std::string> names = NamesIn(cache.Folder());
    ASSERT_EQ(names.size(), 2u);
    // Swap the two files: each name now holds a sound entry of the other key.
    std::filesystem::rename(cache.Folder() + names[0], dir.File("swap"));
    std::filesystem::rename(cache.Folder() + names[1], cache.Folder() + names[0]);
    std::filesystem::rename(dir.File("swap"), cache.Folder() + names[1]);
    EXPECT_EQ(cache.Find(KeyFor("photo", 128)), std::nullopt);
    EXPECT_EQ(cache.Find(KeyFor("photo", 512)), std::nullopt);
}

TEST(CopyCacheTest, AFolderThatCannotBeMadeKeepsNothingAndFailsNothing) {
    TempDir dir;
    WriteFileBytes(dir.File("file"), "not a folder");
    for (const std::string& folder : {dir.File("file/cache"), dir.File("file"), std::string()}) {
        SCOPED_TRACE(folder);
        const CopyCache cache(folder);
        EXPECT_FALSE(cache.Store(KeyFor("photo"), Bytes("copy")));
        EXPECT_EQ(cache.Find(KeyFor("photo")), std::nullopt);
        cache.Trim();
    }
    EXPECT_EQ(ReadFileBytes(dir.File("file")), "not a folder");
}

// A hit marks an entry used now, unless it was used in the last minutes: a run reading many
// entries does not write to each of them again.
TEST(CopyCacheTest, AHitMarksTheEntryUsedUnlessItWasJustNow) {
    TempDir dir;
    const CopyCache cache(dir.File("cache"));
    ASSERT_TRUE(cache.Store(KeyFor("a"), std::vector<std::uint8_t>(10, 'x')));
    const std::string entry = cache.Folder() + NamesIn(cache.Folder()).at(0);
    const auto age = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(entry.c_str(), &st), 0);
        return std::time(nullptr) - st.st_mtime;
    };
    for (const auto& [secondsAgo, marked] : {std::pair{60, false}, std::pair{3600, true}}) {
        SetAge(entry, secondsAgo);
        ASSERT_TRUE(cache.Find(KeyFor("a")));
        EXPECT_EQ(age() < 10, marked) << secondsAgo;
    }
}

TEST(CopyCacheTest, TrimDropsTheEntriesUsedLongestAgo) {
    TempDir dir;
    const std::vector<std::uint8_t> copy(1000, 'x');
    // Room for three entries (each a little over the copy's size), not four.
    const CopyCache cache(dir.File("cache"), 3 * 1400);
    const char* photos[] = {"a", "b", "c", "d"};
    std::vector<std::string> known;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(cache.Store(KeyFor(photos[i]), copy));
        // Its entry is the file that was not there before.
        for (const std::string& name : NamesIn(cache.Folder())) {
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                SetAge(cache.Folder() + name, 1000 - i * 100);
                known.push_back(name);
            }
        }
    }
    ASSERT_EQ(known.size(), 4u);
    // "a", stored first, was used last.
    ASSERT_TRUE(cache.Find(KeyFor("a")));
    // A temporary file of a run killed long ago goes; one being written now stays; files not
    // named as entries are not the cache's to remove.
    WriteFileBytes(cache.Folder() + ".tmp-old", "half");
    SetAge(cache.Folder() + ".tmp-old", 2 * 3600);
    WriteFileBytes(cache.Folder() + ".tmp-new", "half");
    WriteFileBytes(cache.Folder() + "README", "mine");
    cache.Trim();
    EXPECT_TRUE(cache.Find(KeyFor("a")));
    EXPECT_FALSE(cache.Find(KeyFor("b")));
    EXPECT_TRUE(cache.Find(KeyFor("c")));
    EXPECT_TRUE(cache.Find(KeyFor("d")));
    EXPECT_FALSE(std::filesystem::exists(cache.Folder() + ".tmp-old"));
    EXPECT_TRUE(std::filesystem::exists(cache.Folder() + ".tmp-new"));
    EXPECT_TRUE(std::filesystem::exists(cache.Folder() + "README"));
}

TEST(CopyCacheTest, ConcurrentWritersAndReadersSeeWholeEntriesOnly) {
    TempDir dir;
    const CopyCache cache(dir.File("cache"));
    // Copies large enough that a write takes several system calls' time.
    auto copyOf = [](int writer) { return std::vector<std::uint8_t>(1 << 20, 'a' + writer); };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                cache.Store(KeyFor("photo"), copyOf(t));
                if (auto found = cache.Find(KeyFor("photo"))) {
                    const auto first = (*found)[0];
                    if (first < 'a' || first > 'd' || *found != copyOf(first - 'a')) ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(NamesIn(cache.Folder()).size(), 1u);
}

// A file's identity is trusted only once its last change is old enough that any later change
// gets another change time, and a rewrite in place changes it whatever size and times are put
// back.
TEST(CopyCacheTest, AFileIdentityIsSettledOnlyAfterItsLastChange) {
    TempDir dir;
    const CopyCache cache(dir.File("cache"), CopyCache::kDefaultLimit, 0.05);
    const std::string photo = dir.File("photo.jpg");
    WriteFileBytes(photo, "first content");
    EXPECT_EQ(cache.SettledIdentity(photo), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    const std::optional<std::string> first = cache.SettledIdentity(photo);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.SettledIdentity(photo), first);

    struct stat before {};
    ASSERT_EQ(::stat(photo.c_str(), &before), 0);
    WriteFileBytes(photo, "other content");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
    EXPECT_EQ(cache.SettledIdentity(photo), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    const std::optional<std::string> second = cache.SettledIdentity(photo);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    EXPECT_EQ(cache.SettledIdentity(dir.File("missing.jpg")), std::nullopt);
    EXPECT_EQ(cache.SettledIdentity(dir.Path()), std::nullopt);
}

TEST(CopyCacheTest, AnUnchangedPhotoIsFoundWithoutReadingOnlyWithAllItsCopies) {
    TempDir dir;
    const CopyCache cache(dir.File("cache"), CopyCache::kDefaultLimit, 0.0);
    const std::string path = dir.File("photo.jpg");
    WriteFileBytes(path, "photo bytes");
    const KnownPhoto known{HashContent(Bytes("photo bytes")), 300, 200};
    const CopyRequest request{24, 128, 512, true, {}};
    EXPECT_EQ(FindUnchangedPhoto(cache, path, request), std::nullopt);  // nothing recorded

    const std::optional<std::string> identity = cache.SettledIdentity(path);
    ASSERT_TRUE(identity);
    cache.Remember(*identity, known);
    ASSERT_TRUE(cache.Store(CopyKeyOf(known.Content, 128, 24), Bytes("thumb")));
    EXPECT_EQ(FindUnchangedPhoto(cache, path, request), std::nullopt);  // no enlarged copy
    ASSERT_TRUE(cache.Store(CopyKeyOf(known.Content, 512, 24), Bytes("body")));
    const std::optional<UnchangedPhoto> found = FindUnchangedPhoto(cache, path, request);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Photo.Content, known.Content);
    EXPECT_EQ(found->Photo.Width, 300);
    EXPECT_EQ(found->Photo.Height, 200);
    EXPECT_EQ(found->Copies.Thumb, Bytes("thumb"));
    EXPECT_EQ(found->Copies.Body, Bytes("body"));

    // A window's run needs the preview picture too, of its size exactly.
    const CopyRequest shown{24, 128, 512, true, {4, 2}};
    EXPECT_EQ(FindUnchangedPhoto(cache, path, shown), std::nullopt);
    ASSERT_TRUE(cache.Store(PreviewKeyOf(known.Content, shown), Bytes(std::string(23, 'p'))));
    EXPECT_EQ(FindUnchangedPhoto(cache, path, shown), std::nullopt);  // a byte short
    ASSERT_TRUE(cache.Store(PreviewKeyOf(known.Content, shown), Bytes(std::string(24, 'p'))));
    EXPECT_EQ(FindUnchangedPhoto(cache, path, {24, 128, 512, true, {2, 4}}), std::nullopt);
    const std::optional<UnchangedPhoto> shownFound = FindUnchangedPhoto(cache, path, shown);
    ASSERT_TRUE(shownFound);
    EXPECT_EQ(shownFound->Copies.Preview, Bytes(std::string(24, 'p')));

    // Another file (another inode) under the same name is not the photo recorded.
    std::filesystem::remove(path);
    WriteFileBytes(dir.File("other"), "photo bytes");
    std::filesystem::rename(dir.File("other"), path);
    EXPECT_EQ(FindUnchangedPhoto(cache, path, request), std::nullopt);
}

TEST(CopyCacheTest, DefaultFolderFollowsTheUsersCacheHome) {
    const struct {
        const char* cache;
        const char* home;
        std::string folder;
    } cases[] = {
        {"/var/cache/u", "/home/u", "/var/cache/u/zenfo/copies/"},
        {nullptr, "/home/u", "/home/u/.cache/zenfo/copies/"},
        {"", "/home/u", "/home/u/.cache/zenfo/copies/"},
        // A relative cache home is not valid and is passed over.
        {"relative/cache", "/home/u", "/home/u/.cache/zenfo/copies/"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cache ? c.cache : "(unset)") + " " + (c.home ? c.home : "-"));
        test::ScopedEnv cache("XDG_CACHE_HOME", c.cache);
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(CopyCache::DefaultFolder(), c.folder);
    }
}

}  // namespace
}  // namespace zenfo
