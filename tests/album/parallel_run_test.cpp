// The run with worker threads against the run on one thread: the same files byte for byte, the
// same events, slideshow table, preview photo and error, whatever the folder holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/icc_profiles.h"
#include "support/jpeg_decode.h"
#include "support/jpeg_maker.h"
#include "support/jpeg_markers.h"
#include "support/run_folder.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::JpegRecipe;
using test::MakeJpeg;
using test::TempDir;

// The text with the photo folder written as "<dir>/", so that runs in different folders compare.
std::string Neutral(std::string text, const std::string& folder) {
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
        text.replace(at, folder.size(), "<dir>/");
    }
    return text;
}

// Everything a run leaves that can be seen.
struct Outcome {
    std::map<std::string, std::string> files;  // name -> bytes (links read through)
    std::vector<std::string> calls;
    std::vector<std::string> pages;
    std::string error;  // "" when the run finished
    int previewWidth = -1;
    int previewHeight = -1;
    bool previewDecoded = false;
    std::vector<std::uint8_t> previewPixels;
};

using FolderMaker = std::function<void(const TempDir&)>;

Outcome RunWithJobs(const FolderMaker& make, const AlbumSettings& settings, int jobs,
                    bool showsPreview = true) {
    TempDir dir;
    make(dir);
    LoadedPhoto photo;
    SlideshowState slideshow;
    const test::RunResult run = test::RunFolder(dir.Path(), {.Settings = settings,
                                                             .Jobs = jobs,
                                                             .ShowsPreview = showsPreview,
                                                             .Photo = &photo,
                                                             .Slideshow = &slideshow});
    Outcome outcome;
    if (!run.ErrorClass.empty()) {
        outcome.error = run.ErrorClass + ": " + Neutral(run.Error, dir.Path());
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        outcome.files[name] =
            entry.is_regular_file() ? test::ReadFileBytes(entry.path().string()) : "(not a file)";
    }
    outcome.calls = run.Calls;
    outcome.pages = slideshow.Pages;
    if (photo.IsLoaded()) {
        outcome.previewWidth = photo.Width();
        outcome.previewHeight = photo.Height();
        if (const DecodedRaster* raster = photo.DecodedIfReady()) {
            outcome.previewDecoded = true;
            outcome.previewPixels = raster->Pixels;
        }
    }
    return outcome;
}

// Runs on one thread and with 2, 3 and 8 workers, for a window that shows the preview and for
// one that does not, and expects the same outcome from each. Returns the one-thread outcome.
Outcome ExpectSameWithEveryJobCount(const std::string& label, const FolderMaker& make,
                                    const AlbumSettings& settings) {
    const Outcome one = RunWithJobs(make, settings, 1);
    for (bool showsPreview : {true, false}) {
        for (int jobs : {2, 3, 8}) {
            const Outcome many = RunWithJobs(make, settings, jobs, showsPreview);
            SCOPED_TRACE(label + ", " + std::to_string(jobs) + " jobs" +
                         (showsPreview ? "" : ", no preview"));
            EXPECT_EQ(many.error, one.error);
            // Names first, for a readable failure; then every file's bytes.
            std::vector<std::string> oneNames, manyNames;
            for (const auto& [name, bytes] : one.files) oneNames.push_back(name);
            for (const auto& [name, bytes] : many.files) manyNames.push_back(name);
            EXPECT_EQ(manyNames, oneNames);
            for (const auto& [name, bytes] : one.files) {
                auto it = many.files.find(name);
                if (it != many.files.end()) {
                    EXPECT_TRUE(it->second == bytes) << name << " differs";
                }
            }
            EXPECT_EQ(many.calls, one.calls);
            EXPECT_EQ(many.pages, one.pages);
            EXPECT_EQ(many.previewWidth, one.previewWidth);
            EXPECT_EQ(many.previewHeight, one.previewHeight);
            // The one-thread run decodes the photo in hand when it draws its thumbnail; the
            // preview of the parallel run holds the same raster when the window shows it.
            if (showsPreview) {
                EXPECT_EQ(many.previewDecoded, one.previewDecoded);
                EXPECT_TRUE(many.previewPixels == one.previewPixels) << "preview raster differs";
            }
        }
    }
    return one;
}

// A photo of busy pixels whose pattern depends on seed, so that every photo is different.
std::string Photo(int width, int height, int seed, int components = 3, bool progressive = false,
                  bool fullChroma = false) {
    JpegRecipe recipe = test::SeededRecipe(width, height, seed, components);
    recipe.Progressive = progressive;
    recipe.FullChroma = fullChroma;
    return MakeJpeg(recipe);
}

void Put(const TempDir& dir, const std::string& name, const std::string& bytes) {
    test::WriteFileBytes(dir.File(name), bytes);
}

void Link(const TempDir& dir, const std::string& name, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), dir.File(name).c_str()), 0) << name;
}

// Photos of every kind the run meets, and one it passes over.
void MixedFolder(const TempDir& dir) {
    Put(dir, "a-wide.jpg", Photo(300, 200, 1));
    Put(dir, "b-tall.jpg", Photo(120, 250, 2));
    Put(dir, "c-grey.jpg", Photo(90, 70, 3, 1));
    Put(dir, "d-progressive.jpg", Photo(200, 150, 4, 3, true));
    Put(dir, "e-tiny.jpg", Photo(5, 3, 5));
    Put(dir, "f-flat.jpg", Photo(1000, 15, 6));   // a thumbnail one pixel high
    Put(dir, "f-sliver.jpg", Photo(7, 900, 10));  // copies one pixel wide
    Put(dir, "s_skipped.jpg", "not even a photo");
    Put(dir, "g-cmyk.jpg", Photo(64, 48, 7, 4));
    Put(dir, "h-grey-progressive.jpg", Photo(40, 80, 8, 1, true));
    Put(dir, "i-last.jpg", Photo(33, 33, 9));
    // Turned by its Exif orientation: its decoded rows are not its upright rows.
    JpegRecipe turned;
    turned.Width = 40;
    turned.Height = 24;
    turned.Markers = {{0xE1, test::ExifOrientationPayload(6, true)}};
    turned.Pixel = [](int x, int y, std::uint8_t* s) {
        s[0] = static_cast<std::uint8_t>(x * 6);
        s[1] = static_cast<std::uint8_t>(y * 10);
        s[2] = static_cast<std::uint8_t>(x * y);
    };
    Put(dir, "j-turned.jpg", MakeJpeg(turned));
    // Tagged photos: an RGB profile carried by copies made from rows as they come and, turned,
    // from a raster; a CMYK one converted through.
    JpegRecipe tagged;
    tagged.Width = 70;
    tagged.Height = 50;
    tagged.Pixel = turned.Pixel;
    tagged.IccProfile = test::InstalledProfile("colord/SwappedRedAndGreen.icc");
    Put(dir, "k-tagged.jpg", MakeJpeg(tagged));
    tagged.Markers = turned.Markers;
    Put(dir, "l-tagged-turned.jpg", MakeJpeg(tagged));
    tagged.Markers.clear();
    tagged.Components = 4;
    tagged.Pixel = [](int x, int y, std::uint8_t* s) {
        for (int c = 0; c < 4; ++c) s[c] = static_cast<std::uint8_t>(x * (c + 2) + y * 3);
    };
    tagged.IccProfile = test::InstalledProfile("ghostscript/default_cmyk.icc");
    Put(dir, "m-cmyk-tagged.jpg", MakeJpeg(tagged));
}

TEST(ParallelRun, MixedFolderGivesTheSameAlbum) {
    struct Case {
        const char* label;
        LinkChoice link;
        std::string prefix;
    } cases[] = {
        {"enlarged copies", LinkChoice::CreatedFile, "photo"},
        {"original files", LinkChoice::OriginalFile, ""},
    };
    for (const Case& c : cases) {
        AlbumSettings settings;
        settings.LinkTarget = c.link;
        settings.NamePrefix = c.prefix;
        settings.ShowNames = true;
        const Outcome one = ExpectSameWithEveryJobCount(c.label, MixedFolder, settings);
        EXPECT_EQ(one.error, "") << c.label;
        EXPECT_EQ(one.pages.size(), 14u) << c.label;
    }
}

// A run with jobs has that many workers preparing photos from its first photo on; a run with one
// job has none. The folder holds more photos than the workers may prepare ahead of the photo in
// hand (16 a worker and one), so that no worker can have run out of photos by then.
TEST(ParallelRun, AsManyWorkersAsJobsPrepareThePhotos) {
    for (const auto& [jobs, workers] : {std::pair{1, 0}, {2, 2}, {3, 3}}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        TempDir dir;
        for (int i = 0; i < 70; ++i) {
            Put(dir, "p" + std::to_string(100 + i) + ".jpg", test::PhotoBytes(8, 8, i));
        }
        const test::RunResult run =
            test::RunFolder(dir.Path(), {.Jobs = jobs, .ShowsPreview = false});
        EXPECT_EQ(run.Error, "");
        EXPECT_EQ(run.MostWorkers, workers);
    }
}

// Photos large enough that two of them may not be decoded at once (a progressive 3000 x 2000
// photo without chroma subsampling needs its raster and twice as much again for the library):
// the workers put some aside, start the large ones early and still give the album of the
// one-thread run.
TEST(ParallelRun, LargePhotosThatWaitForMemoryKeepTheirPlace) {
    static const std::string big1 = Photo(3000, 2000, 1, 3, true, true);
    static const std::string big2 = Photo(2000, 3000, 2, 3, true, true);
    static const std::string big3 = Photo(3000, 2000, 3, 3, true, true);
    auto make = [](const TempDir& dir) {
        Put(dir, "a.jpg", Photo(64, 48, 4));
        Put(dir, "b-big.jpg", big1);
        Put(dir, "c.jpg", Photo(48, 64, 5));
        Put(dir, "d-big.jpg", big2);
        Put(dir, "e-big.jpg", big3);
        Put(dir, "f.jpg", Photo(30, 30, 6, 3, true));
        Put(dir, "g.jpg", Photo(90, 20, 7));
    };
    AlbumSettings settings;
    settings.LinkTarget = LinkChoice::CreatedFile;
    const Outcome one = ExpectSameWithEveryJobCount("large photos", make, settings);
    EXPECT_EQ(one.error, "");
    EXPECT_EQ(one.pages.size(), 7u);
}

// A photo that is a symbolic link reads what stood under the name it leads to before the run: a
// run puts its files under their names only at its end, so an earlier photo's outputs never
// change what a later photo reads, with any number of workers. Each folder holds, under such a
// name, a photo that differs from what the run writes there.
TEST(ParallelRun, APhotoReachedThroughAnOutputNameReadsWhatStoodThereBeforeTheRun) {
    struct Case {
        const char* label;
        std::string prefix;
        LinkChoice link;
        FolderMaker make;
    } cases[] = {
        {"a link to an earlier photo's thumbnail", "photo", LinkChoice::OriginalFile,
         [](const TempDir& dir) {
             Put(dir, "a.jpg", Photo(200, 100, 1));
             Put(dir, "b.jpg", Photo(50, 60, 2));
             Put(dir, "zenfo-s-photo0000.jpg", Photo(77, 33, 3));
             Link(dir, "c.jpg", "zenfo-s-photo0000.jpg");
         }},
        {"every photo writes the same names, a link to them", "a.b", LinkChoice::CreatedFile,
         [](const TempDir& dir) {
             Put(dir, "p1.jpg", Photo(90, 60, 1));
             Put(dir, "p2.jpg", Photo(60, 90, 2));
             Put(dir, "p3.jpg", Photo(70, 70, 3));
             Put(dir, "zenfo-a.jpg", Photo(20, 10, 4));
             Link(dir, "p4.jpg", "zenfo-a.jpg");
         }},
        {"a link and a hard link to an earlier photo's enlarged picture", "photo",
         LinkChoice::CreatedFile,
         [](const TempDir& dir) {
             Put(dir, "a.jpg", Photo(64, 64, 1));
             Put(dir, "b.jpg", Photo(48, 64, 2));
             Put(dir, "zenfo-photo0001.jpg", Photo(30, 30, 3));
             Link(dir, "c.jpg", "zenfo-photo0001.jpg");
             ASSERT_EQ(::link(dir.File("zenfo-photo0001.jpg").c_str(), dir.File("d.jpg").c_str()),
                       0);
         }},
        {"a link through an output name that is a link to a folder", "photo",
         LinkChoice::OriginalFile,
         [](const TempDir& dir) {
             Put(dir, "a.jpg", Photo(64, 48, 1));
             ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
             Put(dir, "sub/x.jpg", Photo(30, 20, 2));
             Link(dir, "zenfo-s-photo0000.jpg", "sub");
             Link(dir, "b.jpg", "zenfo-s-photo0000.jpg/x.jpg");
         }},
        {"a link to index.html, which goes under its name at the end", "photo",
         LinkChoice::CreatedFile,
         [](const TempDir& dir) {
             Put(dir, "a.jpg", Photo(64, 48, 1));
             Put(dir, "index.html", Photo(20, 30, 2));
             Link(dir, "b.jpg", "index.html");
         }},
        {"a photo whose name an earlier photo's outputs take through a \"..\" of the prefix",
         "/../b", LinkChoice::CreatedFile,
         [](const TempDir& dir) {
             ASSERT_EQ(::mkdir(dir.File("zenfo-s-").c_str(), 0755), 0);
             ASSERT_EQ(::mkdir(dir.File("zenfo-").c_str(), 0755), 0);
             Put(dir, "a.jpg", Photo(200, 100, 1));
             Put(dir, "b0000.jpg", Photo(50, 60, 2));
             Put(dir, "c.jpg", Photo(40, 30, 3));
         }},
    };
    for (const Case& c : cases) {
        AlbumSettings settings;
        settings.NamePrefix = c.prefix;
        settings.LinkTarget = c.link;
        ExpectSameWithEveryJobCount(c.label, c.make, settings);
    }
    // The first case in detail: the later photo is the old 77 x 33 file, whose thumbnail is
    // 128 x 54, not the new thumbnail of a.jpg (128 x 64, whose own thumbnail is 128 x 64).
    const Outcome one = RunWithJobs(cases[0].make, AlbumSettings{}, 8);
    EXPECT_EQ(one.error, "");
    auto image = test::DecodeForTest(one.files.at("zenfo-s-photo0002.jpg"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width, 128);
    EXPECT_EQ(image->Height, 54);
    // The folder case: the link still leads through the folder while the run reads b.jpg.
    const Outcome folder = RunWithJobs(cases[3].make, AlbumSettings{}, 8);
    EXPECT_EQ(folder.error, "");
    // The index.html case: a photo under that name is not a page of the album's, so the run
    // stops before writing anything.
    const Outcome foreign = RunWithJobs(cases[4].make, AlbumSettings{}, 8);
    EXPECT_NE(foreign.error.find("index.html"), std::string::npos) << foreign.error;
}

// A photo the library rejects after a sound header: its second scan names a component the frame
// lacks.
std::string DamagedBehindItsHeader() {
    std::string damaged = Photo(48, 32, 11, 3, true);
    const auto markers = test::ParseMarkers(damaged);
    if (!markers) throw std::runtime_error("fixture does not parse");
    int scans = 0;
    for (const auto& m : *markers) {
        if (m.Code == 0xDA && ++scans == 2) damaged[m.Offset + 5] = 9;
    }
    return damaged;
}

// Every way a photo in the middle of the list can end the run; the photos after it must leave no
// trace, and the error, window, table and preview must be those of the one-thread run.
TEST(ParallelRun, AFailureInTheMiddleEndsTheRunWhereTheOneThreadRunEnds) {
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> breakPhotoC;
        const char* error;  // the start of the expected message
    } cases[] = {
        {"not a JPEG file", [](const TempDir& d) { Put(d, "c.jpg", "plain text"); },
         "JPEG エラー #53"},
        {"an empty file", [](const TempDir& d) { Put(d, "c.jpg", ""); }, "JPEG エラー #42"},
        {"damaged behind a sound header",
         [](const TempDir& d) { Put(d, "c.jpg", DamagedBehindItsHeader()); }, "JPEG エラー #"},
        {"its thumbnail cannot be created",
         [](const TempDir& d) {
             ASSERT_EQ(::mkdir(d.File("zenfo-s-photo0002.jpg").c_str(), 0755), 0);
         },
         "ファイル \""},
        {"its enlarged picture cannot be created",
         [](const TempDir& d) {
             ASSERT_EQ(::mkdir(d.File("zenfo-photo0002.jpg").c_str(), 0755), 0);
         },
         "ファイル \""},
        {"its page cannot be created",
         [](const TempDir& d) {
             ASSERT_EQ(::mkdir(d.File("zenfo-photo0002.html").c_str(), 0755), 0);
         },
         ""},
    };
    for (const Case& c : cases) {
        FolderMaker make = [&](const TempDir& dir) {
            Put(dir, "a.jpg", Photo(80, 60, 1));
            Put(dir, "b.jpg", Photo(60, 80, 2, 1));
            Put(dir, "c.jpg", Photo(70, 50, 3));
            c.breakPhotoC(dir);
            Put(dir, "d.jpg", Photo(50, 50, 4, 3, true));
            Put(dir, "e.jpg", Photo(40, 30, 5));
            Put(dir, "f.jpg", Photo(30, 40, 6));
        };
        AlbumSettings settings;
        settings.LinkTarget = LinkChoice::CreatedFile;
        const Outcome one = ExpectSameWithEveryJobCount(c.label, make, settings);
        EXPECT_NE(one.error, "") << c.label;
        EXPECT_NE(one.error.find(c.error), std::string::npos) << c.label << ": " << one.error;
        EXPECT_EQ(one.files.count("zenfo-s-photo0003.jpg"), 0u) << c.label;
        EXPECT_EQ(one.calls.back(), "failed") << c.label;
    }
}

}  // namespace
}  // namespace zenfo
