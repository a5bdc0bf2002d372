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

#include "album/copy_cache.h"
#include "album/errors.h"
#include "album/jpeg_codec.h"
#include "album/picture.h"
#include "album/run.h"
#include "album/scan.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::TempDir;

// A window that shows the preview over an area of a given size and notes the picture of every
// photo once the run has moved on from it (and of the last one at the end).
class PreviewWindow : public test::RecordingWindow {
  public:
    PreviewWindow(BoxSize area, const LoadedPhoto& photo)
        : RecordingWindow(AlbumSettings{}), area_(area), photo_(photo) {}

    BoxSize PreviewSize() const override { return area_; }
    void PhotoStarted(int number, int count, const PhotoEntry& entry) override {
        Note();
        RecordingWindow::PhotoStarted(number, count, entry);
    }
    void RunFinished() override {
        Note();
        RecordingWindow::RunFinished();
    }

    std::vector<std::vector<std::uint8_t>> pictures;

  private:
    void Note() {
        if (const RgbRaster* preview = photo_.Preview()) {
            EXPECT_EQ(preview->Width, area_.Width);
            EXPECT_EQ(preview->Height, area_.Height);
            pictures.push_back(preview->Pixels);
        }
    }
    BoxSize area_;
    const LoadedPhoto& photo_;
};

struct PreviewRun {
    std::string Error;  // empty when the run finished
    std::vector<std::vector<std::uint8_t>> Pictures;
    bool LastDecoded = false;  // the photo in hand holds a raster after the run
};

PreviewRun RunWithPreview(const std::string& folder, BoxSize area, int depth, int jobs,
                          const CopyCache* cache,
                          std::uint64_t memoryLimit = DefaultMemoryLimit()) {
    const ScannedFolder scanned = ScanPhotoFolder(folder);
    LoadedPhoto photo(depth);
    SlideshowState slideshow;
    PreviewWindow window(area, photo);
    PreviewRun run;
    try {
        RunAlbum({scanned.PhotoFolder, scanned.Photos, photo, slideshow, jobs, memoryLimit, cache},
                 window);
    } catch (const ZenfoError& e) {
        run.Error = e.what();
    }
    run.Pictures = window.pictures;
    run.LastDecoded = photo.DecodedIfReady() != nullptr;
    return run;
}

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
                TempDir dir;
                TempDir cacheDir;
                for (const auto& [name, bytes] : photos)
                    test::WriteFileBytes(dir.File(name), bytes);
                const CopyCache cache(cacheDir.Path(), CopyCache::kDefaultLimit, 0.0);
                // Without a cache, with an empty one, then from what it kept.
                for (const CopyCache* used :
                     {static_cast<const CopyCache*>(nullptr), &cache, &cache}) {
                    SCOPED_TRACE(std::to_string(area.Width) + " x " + std::to_string(area.Height) +
                                 ", depth " + std::to_string(depth) + ", " + std::to_string(jobs) +
                                 " jobs" + (used ? ", cache" : ""));
                    const PreviewRun run = RunWithPreview(dir.Path(), area, depth, jobs, used);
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
        TempDir dir;
        TempDir cacheDir;
        for (const auto& [name, bytes] : photos) test::WriteFileBytes(dir.File(name), bytes);
        const CopyCache cache(cacheDir.Path(), CopyCache::kDefaultLimit, 0.0);
        const PreviewRun first = RunWithPreview(dir.Path(), area, 24, jobs, &cache);
        ASSERT_EQ(first.Error, "");
        const std::map<std::string, std::string> album = test::FilesOf(dir.Path());
        const PreviewRun again = RunWithPreview(dir.Path(), area, 24, jobs, &cache, 1);
        EXPECT_EQ(again.Error, "");
        EXPECT_TRUE(again.Pictures == first.Pictures);
        EXPECT_FALSE(again.LastDecoded);
        EXPECT_EQ(test::FilesOf(dir.Path()), album);

        // Another area is another picture: drawn again, so decoded.
        EXPECT_NE(RunWithPreview(dir.Path(), {240, 185}, 24, jobs, &cache, 1).Error, "");
        // A window without an area draws from the raster.
        const ScannedFolder scanned = ScanPhotoFolder(dir.Path());
        LoadedPhoto photo;
        SlideshowState slideshow;
        test::RecordingWindow rasterWindow(AlbumSettings{});
        EXPECT_THROW(
            RunAlbum({scanned.PhotoFolder, scanned.Photos, photo, slideshow, jobs, 1, &cache},
                     rasterWindow),
            ZenfoError);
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
        TempDir dir;
        TempDir cacheDir;
        for (const auto& [name, bytes] : photos) test::WriteFileBytes(dir.File(name), bytes);
        const CopyCache cache(cacheDir.Path(), CopyCache::kDefaultLimit, 0.0);
        auto run = [&](std::uint64_t memoryLimit) {
            const ScannedFolder scanned = ScanPhotoFolder(dir.Path());
            LoadedPhoto photo;
            SlideshowState slideshow;
            test::RecordingWindow window(settings, false);
            try {
                RunAlbum({scanned.PhotoFolder, scanned.Photos, photo, slideshow, jobs, memoryLimit,
                          &cache},
                         window);
            } catch (const ZenfoError& e) {
                return std::string(e.what());
            }
            return std::string();
        };
        ASSERT_EQ(run(DefaultMemoryLimit()), "");  // makes the album
        ASSERT_EQ(run(DefaultMemoryLimit()), "");  // finds its pictures in place
        const std::map<std::string, std::string> album = test::FilesOf(dir.Path());
        // The copies' entries are the large ones (the records of files are a few hundred bytes).
        int copies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(cacheDir.Path())) {
            if (entry.is_regular_file() && entry.file_size() > 1000) {
                std::filesystem::remove(entry.path());
                ++copies;
            }
        }
        ASSERT_EQ(copies, 2 * static_cast<int>(photos.size()));
        EXPECT_EQ(run(1), "");
        EXPECT_TRUE(test::FilesOf(dir.Path()) == album);

        test::WriteFileBytes(dir.File("zenfo-s-photo0000.jpg"), "changed");
        test::WriteFileBytes(dir.File("zenfo-photo0003.jpg"), "changed too");
        EXPECT_EQ(run(DefaultMemoryLimit()), "");
        EXPECT_TRUE(test::FilesOf(dir.Path()) == album);
    }
}

}  // namespace
}  // namespace zenfo
