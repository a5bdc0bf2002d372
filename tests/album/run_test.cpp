#include "album/run/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "album/errors.h"
#include "album/run/scan.h"
#include "cp932_util.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/run_folder.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::NamesIn;
using test::RunResult;
using test::TempDir;

// An album whose slideshow state and preview photo outlive its runs.
struct Album {
    SlideshowState slideshow;
    LoadedPhoto photo;
    RunResult last;  // the latest run's

    // Scans the folder (or takes the list scanned before) and runs the album with settings;
    // Run expects it to finish; Attempt returns what it left, finished or not.
    void Run(const TempDir& dir, const AlbumSettings& settings) { Run(dir.Path(), settings); }
    template <class Folder>
    void Run(const Folder& folder, const AlbumSettings& settings) {
        EXPECT_EQ(Attempt(folder, settings).Error, "");
    }
    template <class Folder>
    const RunResult& Attempt(const Folder& folder, const AlbumSettings& settings) {
        last = test::RunFolder(folder,
                               {.Settings = settings, .Photo = &photo, .Slideshow = &slideshow});
        return last;
    }
};

std::string IndexOf(const TempDir& dir) {
    return test::ReadFileBytes(dir.File("index.html"));
}

TEST(RunAlbum, NoPhotoToWorkOnStillWritesTheIndex) {
    for (bool allSkipped : {false, true}) {
        TempDir dir;
        if (allSkipped) {
            test::WriteFileBytes(dir.File("s_a.jpg"), test::PhotoBytes(8, 8));
            test::WriteFileBytes(dir.File("S_B.JPG"), "not a photo");
        }
        Album album;
        album.slideshow.Pages = {"old.html"};
        album.slideshow.Position = 5;
        album.Run(dir, AlbumSettings{});
        std::string index = IndexOf(dir);
        EXPECT_NE(index.find("<font size=1>\r\n</table>\r\n</font>\r\n</body>\r\n</html>\r\n"),
                  std::string::npos);
        EXPECT_EQ(NamesIn(dir.Path()).size(), allSkipped ? 3u : 1u);
        EXPECT_TRUE(album.slideshow.Pages.empty());
        EXPECT_EQ(album.slideshow.Position, 0);
        EXPECT_EQ(album.last.Calls.back(), "finished");
    }
}

TEST(RunAlbum, NumbersEveryEntryAndSkipsSUnderscoreNames) {
    TempDir dir;
    for (const char* name : {"a.jpg", "s_b.jpg", "t.jpg"}) {
        test::WriteFileBytes(dir.File(name), test::PhotoBytes(40, 30));
    }
    AlbumSettings settings;
    settings.LinkTarget = LinkChoice::CreatedFile;
    Album album;
    album.Run(dir, settings);
    EXPECT_EQ(NamesIn(dir.Path()),
              (std::vector<std::string>{"a.jpg", "index.html", "s_b.jpg", "t.jpg",
                                        "zenfo-photo0000.html", "zenfo-photo0000.jpg",
                                        "zenfo-photo0002.html", "zenfo-photo0002.jpg",
                                        "zenfo-s-photo0000.jpg", "zenfo-s-photo0002.jpg"}));
    EXPECT_EQ(album.slideshow.Pages,
              (std::vector<std::string>{"zenfo-photo0000.html", "zenfo-photo0002.html"}));
    EXPECT_NE(test::ReadFileBytes(dir.File("zenfo-photo0002.html"))
                  .find("<img src=\"zenfo-photo0002.jpg\" border=\"0\">"),
              std::string::npos);
    // 40 x 30 in the 512 box: 512 x 384.
    EXPECT_EQ(album.photo.Width(), 40);
}

TEST(RunAlbum, OnlyAnSUnderscoreAtTheStartSkips) {
    TempDir dir;
    for (const char* name : {"sx_1.jpg", "_s_.jpg", "S_x.JPG"}) {
        test::WriteFileBytes(dir.File(name), test::PhotoBytes(8, 8));
    }
    Album album;
    album.Run(dir, AlbumSettings{});
    // Album order: _s_.jpg, s_x.jpg (skipped), sx_1.jpg.
    EXPECT_EQ(album.slideshow.Pages,
              (std::vector<std::string>{"zenfo-photo0000.html", "zenfo-photo0002.html"}));
    EXPECT_NE(test::ReadFileBytes(dir.File("zenfo-photo0002.html")).find("src=\"sx_1.jpg\""),
              std::string::npos);
}

TEST(RunAlbum, PrefixesShapeTheNames) {
    struct Case {
        std::string prefix;
        std::vector<std::string> outputs;
    } cases[] = {
        {"", {"zenfo-0000.html", "zenfo-0001.html", "zenfo-s-0000.jpg", "zenfo-s-0001.jpg"}},
        // Every photo gets the same names; the last photo's files remain.
        {"a.b", {"zenfo-a.html", "zenfo-s-a.jpg"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        test::WriteFileBytes(dir.File("p1.jpg"), test::PhotoBytes(20, 10));
        test::WriteFileBytes(dir.File("p2.jpg"), test::PhotoBytes(10, 20));
        AlbumSettings settings;
        settings.NamePrefix = c.prefix;
        Album album;
        album.Run(dir, settings);
        std::vector<std::string> expected = {"index.html", "p1.jpg", "p2.jpg"};
        expected.insert(expected.end(), c.outputs.begin(), c.outputs.end());
        EXPECT_EQ(NamesIn(dir.Path()), expected) << c.prefix;
        if (c.prefix == "a.b") {
            EXPECT_NE(test::ReadFileBytes(dir.File("zenfo-a.html")).find("src=\"p2.jpg\""),
                      std::string::npos);
            LoadedPhoto thumb;
            thumb.LoadPhoto(dir.File("zenfo-s-a.jpg"));
            EXPECT_EQ(thumb.Width(), 64);  // the portrait p2 in the 128 box
            EXPECT_EQ(thumb.Height(), 128);
        }
    }
}

TEST(RunAlbum, ReplacesOutputsButLeavesOldEnlargedPicturesWithOriginalLinks) {
    TempDir dir;
    test::WriteFileBytes(dir.File("a.jpg"), test::PhotoBytes(16, 16));
    // Files an earlier run left, which the list scanned before them does not hold.
    ScannedFolder scanned = ScanPhotoFolder(dir.File("a.jpg"));
    test::WriteFileBytes(dir.File("zenfo-s-photo0000.jpg"), "old thumbnail");
    test::WriteFileBytes(dir.File("zenfo-photo0000.jpg"), "old enlarged picture");
    // A long index of an earlier album: known by its opening, whatever follows.
    test::WriteFileBytes(
        dir.File("index.html"),
        "<!doctype html public \"-//w3c//dtd html 4.0 transitional//en\"><html>\r\n"
        "<head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=Shift_JIS\">\r\n<title>" +
            std::string(100000, 'x'));
    Album album;
    album.Run(scanned, AlbumSettings{});
    EXPECT_EQ(test::ReadFileBytes(dir.File("zenfo-s-photo0000.jpg")).substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(test::ReadFileBytes(dir.File("zenfo-photo0000.jpg")), "old enlarged picture");
    EXPECT_LT(IndexOf(dir).size(), 100000u);
    // The photo page shows the photo itself by its name on disk.
    EXPECT_NE(test::ReadFileBytes(dir.File("zenfo-photo0000.html")).find("src=\"a.jpg\""),
              std::string::npos);
}

TEST(RunAlbum, ARunOverItsOwnOutputsTakesOnlyThePhotos) {
    TempDir dir;
    test::WriteFileBytes(dir.File("a.jpg"), test::PhotoBytes(16, 12));
    Album album;
    album.Run(dir, AlbumSettings{});
    album.Run(dir, AlbumSettings{});
    // The thumbnail of the first run is no photo of the second.
    EXPECT_EQ(album.slideshow.Pages, (std::vector<std::string>{"zenfo-photo0000.html"}));
    EXPECT_EQ(NamesIn(dir.Path()),
              (std::vector<std::string>{"a.jpg", "index.html", "zenfo-photo0000.html",
                                        "zenfo-s-photo0000.jpg"}));
}

TEST(RunAlbum, MissingFolderFailsAtTheIndex) {
    TempDir dir;
    Album album;
    const RunResult& run = album.Attempt(dir.File("gone/"), AlbumSettings{});
    EXPECT_TRUE(run.FailedWith<EInOutError>()) << run.ErrorClass;
    EXPECT_EQ(run.Error, "ファイル名の指定が間違っています");
    EXPECT_EQ(run.Calls, (std::vector<std::string>{"started", "read", "settings read", "failed"}));
}

// A photo that fails midway (an interrupted copy) ends the run there and costs nothing: every
// file of the album made before keeps its bytes, and the run leaves no file of its own.
TEST(RunAlbum, AFailureEndsTheRunAndLeavesTheAlbumAsItWas) {
    TempDir dir;
    test::WriteFileBytes(dir.File("a.jpg"), test::PhotoBytes(16, 12));
    test::WriteFileBytes(dir.File("c.jpg"), test::PhotoBytes(20, 12));
    AlbumSettings settings;
    settings.LinkTarget = LinkChoice::CreatedFile;
    Album first;
    first.Run(dir, settings);
    test::WriteFileBytes(dir.File("b.jpg"), "just text");
    const std::map<std::string, std::string> before = test::FilesOf(dir.Path());

    settings.Title = "another title";
    Album album;
    album.slideshow.Position = 3;
    const RunResult& run = album.Attempt(dir.Path(), settings);
    EXPECT_TRUE(run.FailedWith<EJPEG>()) << run.ErrorClass;
    EXPECT_EQ(run.Error, "JPEG エラー #53");
    EXPECT_TRUE(test::FilesOf(dir.Path()) == before);
    EXPECT_NE(IndexOf(dir).find("</html>"), std::string::npos);
    EXPECT_EQ(album.slideshow.Position, 0);
    EXPECT_TRUE(album.slideshow.Pages.empty()) << "a slideshow would show pages not written";
    // The loaded photo is still the last one that loaded.
    EXPECT_EQ(album.photo.Width(), 16);

    // The window hears of the failing photo, and then of the failure.
    const std::vector<std::string>& calls = run.Calls;
    std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"preview 16x12", "photo 1/3 b.jpg", "failed"}));
}

TEST(RunAlbum, EventsOfATwoPhotoRunInOrder) {
    TempDir dir;
    test::WriteFileBytes(dir.File("a.jpg"), test::PhotoBytes(30, 20));
    test::WriteFileBytes(dir.File("s_b.jpg"), test::PhotoBytes(8, 8));
    test::WriteFileBytes(dir.File("t.jpg"), test::PhotoBytes(20, 30));
    Album album;
    album.Run(dir, AlbumSettings{});
    // A photo is numbered by its place in the list, passed-over entries counted.
    EXPECT_EQ(album.last.Calls,
              (std::vector<std::string>{"started", "read", "settings read", "photo 0/3 a.jpg",
                                        "preview 30x20", "photo 2/3 t.jpg", "preview 20x30",
                                        "finished"}));
}

}  // namespace
}  // namespace zenfo
