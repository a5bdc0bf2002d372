// Re-runs from the cache of copies. A window's preview picture made by the run: the photo drawn
// over the window's area by pixel selection, the same whatever the jobs and the cache, and from
// the cache on a re-run without decoding or reading the photo. Pictures known to hold their copies
// already: neither read nor written, and made again once changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "album/errors.h"
#include "album/picture/jpeg_codec.h"
#include "album/picture/picture.h"
#include "album/run/copy_cache.h"
#include "album/run/run.h"
#include "album/run/scan.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/run_folder.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::TempDir;

// A folder holding photos, and a cache of copies (elsewhere) that trusts a file's identity at once.
struct PhotoFolder {
    explicit PhotoFolder(const std::map<std::string, std::string>& photos) {
        for (const auto& [name, bytes] : photos) test::WriteFileBytes(Dir.File(name), bytes);
    }
    TempDir Dir;
    TempDir CacheDir;
    const CopyCache Cache{CacheDir.Path(), CopyCache::kDefaultLimit, 0.0};
};

// The picture a window shows of the photo: its whole decode drawn over the area.
std::vector<std::uint8_t> Expected(const std::string& photo, BoxSize area, int depth) {
    RgbRaster picture;
    picture.Width = area.Width;
    picture.Height = area.Height;
    DrawScaled(DecodeJpeg(test::AsBytes(photo), depth), picture);
    return picture.Pixels;
}

// Photos the area shrinks and enlarges, an upright one stored on its side (decoded whole, not
// streamed), a grey one and a progressive one.
std::map<std::string, std::string> Photos() {
    test::JpegRecipe turned = test::SeededRecipe(120, 90, 4);
    turned.Markers.push_back({0xE1, test::ExifOrientationPayload(6, true)});
    test::JpegRecipe progressive = test::SeededRecipe(300, 200, 5);
    progressive.Progressive = true;
    return {{"a.jpg", test::MakeJpeg(test::SeededRecipe(640, 480, 1))},
            {"b.jpg", test::MakeJpeg(test::SeededRecipe(60, 40, 2))},
            {"c.jpg", test::MakeJpeg(turned)},
            {"d.jpg", test::MakeJpeg(test::SeededRecipe(200, 300, 3, 1))},
            {"e.jpg", test::MakeJpeg(progressive)}};
}

TEST(PreviewRunTest, ThePictureIsThePhotoDrawnOverTheAreaWhateverTheJobsAndTheCache) {
    const std::map<std::string, std::string> photos = Photos();
    for (const BoxSize area : {BoxSize{239, 185}, BoxSize{478, 370}}) {
        for (int depth : {24, 8}) {
            std::vector<std::vector<std::uint8_t>> expected;
            for (const auto& [name, bytes] : photos)
                expected.push_back(Expected(bytes, area, depth));
            for (int jobs : {1, 3}) {
                const PhotoFolder folder(photos);
                const CopyCache& cache = folder.Cache;
                // Without a cache, with an empty one, then from what it kept.
                for (const CopyCache* used :
                     {static_cast<const CopyCache*>(nullptr), &cache, &cache}) {
                    SCOPED_TRACE(std::to_string(area.Width) + " x " + std::to_string(area.Height) +
                                 ", depth " + std::to_string(depth) + ", " + std::to_string(jobs) +
                                 " jobs" + (used ? ", cache" : ""));
                    LoadedPhoto photo(depth);
                    const test::RunResult run = test::RunFolder(
                        folder.Dir.Path(),
                        {.Jobs = jobs, .PreviewArea = area, .Cache = used, .Photo = &photo});
                    EXPECT_EQ(run.Error, "");
                    EXPECT_TRUE(run.Pictures == expected);
                }
            }
        }
    }
}

// Once the cache holds a photo's copies and picture, a re-run needs no memory for the photo at
// all: under a limit of one byte any decode, or reading the file, fails the run. A window that
// draws from the raster still has the photo decoded.
TEST(PreviewRunTest, AReRunFromTheCacheNeitherDecodesNorReadsThePhoto) {
    const std::map<std::string, std::string> photos = Photos();
    const BoxSize area{239, 185};
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        const PhotoFolder folder(photos);
        const TempDir& dir = folder.Dir;
        const CopyCache& cache = folder.Cache;
        const test::RunResult first =
            test::RunFolder(dir.Path(), {.Jobs = jobs, .PreviewArea = area, .Cache = &cache});
        ASSERT_EQ(first.Error, "");
        const std::map<std::string, std::string> album = test::FilesOf(dir.Path());
        LoadedPhoto photo;
        const test::RunResult again = test::RunFolder(dir.Path(), {.Jobs = jobs,
                                                                   .PreviewArea = area,
                                                                   .Cache = &cache,
                                                                   .MemoryLimit = 1,
                                                                   .Photo = &photo});
        EXPECT_EQ(again.Error, "");
        EXPECT_TRUE(again.Pictures == first.Pictures);
        EXPECT_EQ(photo.DecodedIfReady(), nullptr);
        EXPECT_EQ(test::FilesOf(dir.Path()), album);

        // Another area is another picture: drawn again, so decoded.
        EXPECT_NE(test::RunFolder(
                      dir.Path(),
                      {.Jobs = jobs, .PreviewArea = {240, 185}, .Cache = &cache, .MemoryLimit = 1})
                      .Error,
                  "");
        // A window without an area draws from the raster.
        EXPECT_NE(
            test::RunFolder(dir.Path(), {.Jobs = jobs, .Cache = &cache, .MemoryLimit = 1}).Error,
            "");
    }
}

// Once a re-run has found the album's pictures holding their copies, the cache knows them by
// their files' identities: the next run needs neither the pictures nor the copies (here removed
// from the cache) nor the photos. A picture changed since is made again from its photo.
TEST(ReRunFromCache, PicturesKnownInPlaceNeedNoCopyAndOneChangedIsMadeAgain) {
    const std::map<std::string, std::string> photos = Photos();
    AlbumSettings settings;
    settings.LinkTarget = LinkChoice::CreatedFile;
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        const PhotoFolder folder(photos);
        const TempDir& dir = folder.Dir;
        const CopyCache& cache = folder.Cache;
        auto run = [&](std::uint64_t memoryLimit) {
            return test::RunFolder(dir.Path(), {.Settings = settings,
                                                .Jobs = jobs,
                                                .ShowsPreview = false,
                                                .Cache = &cache,
                                                .MemoryLimit = memoryLimit})
                .Error;
        };
        ASSERT_EQ(run(DefaultMemoryLimit()), "");  // makes the album
        ASSERT_EQ(run(DefaultMemoryLimit()), "");  // finds its pictures in place
        const std::map<std::string, std::string> album = test::FilesOf(dir.Path());
        // The copies' entries are the large ones (the records of files are a few hundred bytes).
        // The records of files, and of the copies, in the cache.
        auto entries = [&](bool copies) {
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::directory_iterator(folder.CacheDir.Path())) {
                if (entry.is_regular_file() && (entry.file_size() > 1000) == copies) {
                    found.push_back(entry.path());
                }
            }
            return found;
        };
        const std::vector<std::filesystem::path> copies = entries(true);
        ASSERT_EQ(copies.size(), 2 * photos.size());
        for (const auto& copy : copies) std::filesystem::remove(copy);
        EXPECT_EQ(run(1), "");
        EXPECT_TRUE(test::FilesOf(dir.Path()) == album);

        test::WriteFileBytes(dir.File("zenfo-s-photo0000.jpg"), "changed");
        test::WriteFileBytes(dir.File("zenfo-photo0003.jpg"), "changed too");
        const std::size_t records = entries(false).size();
        EXPECT_EQ(run(DefaultMemoryLimit()), "");
        EXPECT_TRUE(test::FilesOf(dir.Path()) == album);
        // The changed pictures, which the run replaced, left no record that would name nothing.
        EXPECT_EQ(entries(false).size(), records);

        // A link at a picture's name is replaced, and what it leads to is never taken for the
        // picture: not when the run replaces the link, nor when a link to it is put back.
        TempDir elsewhere;
        const std::string other = elsewhere.File("other.jpg");
        test::WriteFileBytes(other, "someone's file");
        const std::string thumb = dir.File("zenfo-s-photo0001.jpg");
        for (int round = 0; round < 2; ++round) {
            std::filesystem::remove(thumb);
            std::filesystem::create_symlink(other, thumb);
            EXPECT_EQ(run(DefaultMemoryLimit()), "");
            EXPECT_FALSE(std::filesystem::is_symlink(thumb));
            EXPECT_TRUE(test::FilesOf(dir.Path()) == album);
            EXPECT_EQ(test::ReadFileBytes(other), "someone's file");
        }
    }
}

}  // namespace
}  // namespace zenfo
