// What a run writes: new files under the output names, never through what stood there; nothing
// outside the photo folder; no temporary file once the run has ended; and, run again over its own
// album, the same files byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/files.h"
#include "support/jpeg_decode.h"
#include "support/jpeg_maker.h"
#include "support/nothing_lost.h"
#include "support/run_folder.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::FilesOf;
using test::TempDir;

struct Folder {
    TempDir root;  // holds the photo folder and a file outside it
    std::string photos = root.Path() + "photos/";
    std::string outside = root.Path() + "outside.txt";
    Folder() {
        std::filesystem::create_directory(photos);
        test::WriteFileBytes(outside, "a file of the user's, outside the photo folder");
        test::WriteFileBytes(photos + "a.jpg", test::PhotoBytes(40, 30, 1));
        test::WriteFileBytes(photos + "b.jpg", test::PhotoBytes(30, 50, 2));
    }
};

std::string Describe(const std::map<std::string, std::string>& files) {
    std::string names;
    for (const auto& [name, bytes] : files) names += " " + name;
    return names;
}

// Every kind of link at every output name, for both link targets and with one and several jobs:
// the run replaces the name with its own file, the file behind the link keeps its bytes, nothing
// outside the photo folder changes, and the album is the one a clean folder gets.
TEST(Outputs, ALinkAtAnOutputNameIsReplacedNotWrittenThrough) {
    struct Kind {
        const char* label;
        bool hard;  // what is left where nothing is written: a file, or a link
        std::function<void(const Folder&, const std::string& at)> plant;
    } kinds[] = {
        {"symbolic link to a file outside", false,
         [](const Folder& f, const std::string& at) {
             ASSERT_EQ(::symlink(f.outside.c_str(), at.c_str()), 0);
         }},
        {"symbolic link to a photo", false,
         [](const Folder&, const std::string& at) {
             ASSERT_EQ(::symlink("a.jpg", at.c_str()), 0);
         }},
        {"hard link of a photo", true,
         [](const Folder& f, const std::string& at) {
             ASSERT_EQ(::link((f.photos + "b.jpg").c_str(), at.c_str()), 0);
         }},
        {"dangling symbolic link", false,
         [](const Folder& f, const std::string& at) {
             ASSERT_EQ(::symlink((f.root.Path() + "nothing-here").c_str(), at.c_str()), 0);
         }},
    };
    const mode_t umask = ::umask(022);
    ::umask(umask);
    for (LinkChoice link : {LinkChoice::CreatedFile, LinkChoice::OriginalFile}) {
        AlbumSettings settings;
        settings.LinkTarget = link;
        settings.ShowNames = true;
        const Folder clean;
        ASSERT_EQ(test::RunFolder(clean.photos, {.Settings = settings}).Error, "");
        const std::map<std::string, std::string> album = FilesOf(clean.photos);
        for (const char* output : {"zenfo-s-photo0000.jpg", "zenfo-photo0001.jpg",
                                   "zenfo-photo0000.html", "index.html"}) {
            for (const Kind& kind : kinds) {
                for (int jobs : {1, 3}) {
                    SCOPED_TRACE(std::string(kind.label) + " at " + output + ", " +
                                 (link == LinkChoice::CreatedFile ? "created" : "original") + ", " +
                                 std::to_string(jobs) + " jobs");
                    const Folder f;
                    const std::string at = f.photos + output;
                    kind.plant(f, at);
                    const test::NothingLost guard(f.root.Path(), f.photos);
                    ASSERT_EQ(test::RunFolder(f.photos, {.Settings = settings, .Jobs = jobs}).Error,
                              "");
                    EXPECT_TRUE(guard.Check());
                    std::map<std::string, std::string> files = FilesOf(f.photos);
                    if (!album.count(output)) {
                        // Not written by this run (no enlarged pictures): left as it stood.
                        EXPECT_EQ(files[output], kind.hard ? files["b.jpg"] : "(link)");
                        files.erase(output);
                    } else {
                        struct stat st;
                        ASSERT_EQ(::lstat(at.c_str(), &st), 0);
                        EXPECT_TRUE(S_ISREG(st.st_mode));
                        EXPECT_EQ(st.st_nlink, 1u);
                        // The mode of any new file of the user's.
                        EXPECT_EQ(st.st_mode & 0777, 0666u & ~umask);
                    }
                    EXPECT_TRUE(files == album)
                        << "got" << Describe(files) << "\nwanted" << Describe(album);
                }
            }
        }
    }
}

// A file-name prefix holding "/" writes into folders of the photo folder, never through a link
// or a ".." out of it: such an output fails as one that cannot be created.
TEST(Outputs, APrefixWithFoldersStaysInsideThePhotoFolder) {
    struct Case {
        const char* label;
        std::string prefix;
        std::function<void(const Folder&)> prepare;
        std::string error;  // "" for an album; else the start of the message
    } cases[] = {
        {"real folders", "x/",
         [](const Folder& f) {
             std::filesystem::create_directory(f.photos + "zenfo-s-x");
             std::filesystem::create_directory(f.photos + "zenfo-x");
         },
         ""},
        {"a folder that is a link to one outside", "x/",
         [](const Folder& f) {
             std::filesystem::create_directory(f.root.Path() + "elsewhere");
             std::filesystem::create_directory_symlink(f.root.Path() + "elsewhere",
                                                       f.photos + "zenfo-s-x");
         },
         "ファイル \""},
        {"a climb out of the folder", "x/../../",
         [](const Folder& f) {
             std::filesystem::create_directory(f.photos + "zenfo-s-x");
             std::filesystem::create_directory(f.photos + "zenfo-x");
         },
         "ファイル \""},
    };
    for (const Case& c : cases) {
        for (int jobs : {1, 3}) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(jobs) + " jobs");
            const Folder f;
            c.prepare(f);
            const test::NothingLost guard(f.root.Path(), f.photos);
            AlbumSettings settings;
            settings.NamePrefix = c.prefix;
            settings.LinkTarget = LinkChoice::CreatedFile;
            const std::string error =
                test::RunFolder(f.photos, {.Settings = settings, .Jobs = jobs}).Error;
            EXPECT_TRUE(guard.Check());
            if (c.error.empty()) {
                EXPECT_EQ(error, "");
                EXPECT_TRUE(std::filesystem::is_regular_file(f.photos + "zenfo-s-x/0001.jpg"));
                EXPECT_TRUE(std::filesystem::is_regular_file(f.photos + "zenfo-x/0001.html"));
            } else {
                EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            }
        }
    }
}

// A run over a folder that holds its album makes the same album again: the album's pictures are
// no photos, so numbers and files stay as they were.
TEST(Outputs, ASecondRunWritesTheSameFiles) {
    for (LinkChoice link : {LinkChoice::CreatedFile, LinkChoice::OriginalFile}) {
        for (bool names : {false, true}) {
            for (int jobs : {1, 3}) {
                SCOPED_TRACE(std::string(link == LinkChoice::CreatedFile ? "created" : "original") +
                             (names ? ", names" : "") + ", " + std::to_string(jobs) + " jobs");
                const Folder f;
                test::WriteFileBytes(f.photos + "c.JPEG", test::PhotoBytes(20, 20, 3));
                test::WriteFileBytes(f.photos + "s_passed.jpg", "passed over");
                AlbumSettings settings;
                settings.LinkTarget = link;
                settings.ShowNames = names;
                const test::RunResult first =
                    test::RunFolder(f.photos, {.Settings = settings, .Jobs = jobs});
                ASSERT_EQ(first.Error, "");
                const std::map<std::string, std::string> album = FilesOf(f.photos);
                const test::RunResult second =
                    test::RunFolder(f.photos, {.Settings = settings, .Jobs = jobs});
                ASSERT_EQ(second.Error, "");
                EXPECT_EQ(second.Scanned.size(), first.Scanned.size());
                EXPECT_TRUE(FilesOf(f.photos) == album)
                    << "first" << Describe(album) << "\nsecond" << Describe(FilesOf(f.photos));
            }
        }
    }
}

// A sliver of a photo gets copies one pixel wide or high that decode, not empty files.
TEST(Outputs, ASliverGetsAPictureOnePixelWide) {
    struct Case {
        int w, h;
        int thumbW, thumbH, bodyW, bodyH;
    } cases[] = {{7, 900, 1, 128, 3, 512}, {900, 7, 128, 1, 512, 3}, {1, 700, 1, 128, 1, 512}};
    for (const Case& c : cases) {
        for (int jobs : {1, 2}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " +
                         std::to_string(jobs) + " jobs");
            TempDir dir;
            test::WriteFileBytes(dir.File("sliver.jpg"), test::PhotoBytes(c.w, c.h));
            test::WriteFileBytes(dir.File("other.jpg"), test::PhotoBytes(20, 10));
            AlbumSettings settings;
            settings.LinkTarget = LinkChoice::CreatedFile;
            ASSERT_EQ(test::RunFolder(dir.Path(), {.Settings = settings, .Jobs = jobs}).Error, "");
            // other.jpg is photo 0, the sliver photo 1.
            const auto thumb =
                test::DecodeForTest(test::ReadFileBytes(dir.File("zenfo-s-photo0001.jpg")));
            const auto body =
                test::DecodeForTest(test::ReadFileBytes(dir.File("zenfo-photo0001.jpg")));
            ASSERT_TRUE(thumb && body);
            EXPECT_EQ(thumb->Width, c.thumbW);
            EXPECT_EQ(thumb->Height, c.thumbH);
            EXPECT_EQ(body->Width, c.bodyW);
            EXPECT_EQ(body->Height, c.bodyH);
        }
    }
}

// A run that fails leaves the album of the run before exactly as it was, and no temporary file,
// with any number of workers.
TEST(Outputs, AFailedRunLeavesTheAlbumAsItWasAndNoTemporaryFile) {
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        const Folder f;
        AlbumSettings settings;
        settings.LinkTarget = LinkChoice::CreatedFile;
        ASSERT_EQ(test::RunFolder(f.photos, {.Settings = settings, .Jobs = jobs}).Error, "");
        test::WriteFileBytes(f.photos + "c.jpg", "not a photo");
        const std::map<std::string, std::string> before = FilesOf(f.photos);
        const test::NothingLost guard(f.root.Path(), f.photos);
        settings.Title = "a new title";
        settings.LinkTarget = LinkChoice::OriginalFile;
        EXPECT_EQ(test::RunFolder(f.photos, {.Settings = settings, .Jobs = jobs}).Error,
                  "JPEG エラー #53");
        EXPECT_TRUE(guard.Check());
        EXPECT_EQ(FilesOf(f.photos), before);
    }
}

}  // namespace
}  // namespace zenfo
