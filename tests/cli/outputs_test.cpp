// zenfo-make over a folder with links at its output names, run twice, and killed while it
// writes: names are replaced, never written through; the second run makes the same album; a
// kill leaves under every output name the old file or the new one, never a cut-off one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/zenfo_make.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/nothing_lost.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

namespace fs = std::filesystem;
using test::FilesOf;
using test::TempDir;

int Make(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    return RunZenfoMake(args, out, err);
}

// Links of every kind at the output names at once, run with one and with several jobs, then run
// again: the album of a clean folder both times, and nothing behind a link touched.
TEST(ZenfoMakeOutputs, LinksAtOutputNamesAndASecondRun) {
    TempDir clean;
    for (int i = 0; i < 5; ++i) {
        test::WriteFileBytes(clean.File("p" + std::to_string(i) + ".jpg"),
                             test::PhotoBytes(40 + i * 9, 30 + i * 7, i));
    }
    const std::vector<std::string> options = {"--quiet", "--link", "created", "--show-names"};
    auto args = [&](const std::string& folder, int jobs) {
        std::vector<std::string> a = options;
        a.insert(a.end(), {"--jobs", std::to_string(jobs), folder});
        return a;
    };
    ASSERT_EQ(Make(args(clean.Path(), 1)), 0);
    const auto album = FilesOf(clean.Path());

    for (int jobs : {1, 4}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        TempDir root;
        const std::string photos = root.Path() + "photos/";
        fs::create_directory(photos);
        const std::string outside = root.File("bashrc");
        test::WriteFileBytes(outside, "a file outside the photo folder");
        for (int i = 0; i < 5; ++i) {
            fs::copy_file(clean.File("p" + std::to_string(i) + ".jpg"),
                          photos + "p" + std::to_string(i) + ".jpg");
        }
        fs::create_symlink(outside, photos + "index.html");
        fs::create_symlink("p1.jpg", photos + "zenfo-s-photo0000.jpg");
        fs::create_hard_link(photos + "p2.jpg", photos + "zenfo-photo0001.jpg");
        fs::create_symlink(root.File("nothing"), photos + "zenfo-photo0002.html");
        fs::create_symlink(outside, photos + "zenfo-photo0004.jpg");
        const test::NothingLost guard(root.Path(), photos);

        ASSERT_EQ(Make(args(photos, jobs)), 0);
        EXPECT_TRUE(guard.Check());
        EXPECT_TRUE(FilesOf(photos) == album);
        ASSERT_EQ(Make(args(photos, jobs)), 0);
        EXPECT_TRUE(guard.Check());
        EXPECT_TRUE(FilesOf(photos) == album) << "the second run differs";
    }
}

// Kills zenfo-make at different moments while it replaces the album of an earlier run (another
// title, so that every page differs): each output name holds the earlier file or the new one.
TEST(ZenfoMakeOutputs, AKillLeavesNoCutOffFile) {
    const char* make = std::getenv("ZENFO_MAKE");
    if (!make) GTEST_SKIP() << "ZENFO_MAKE not set";
    TempDir before, after;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        const std::string bytes = test::PhotoBytes(900, 700, i);
        test::WriteFileBytes(before.File(name), bytes);
        test::WriteFileBytes(after.File(name), bytes);
    }
    ASSERT_EQ(Make({"--quiet", "--link", "created", "--title", "old", before.Path()}), 0);
    ASSERT_EQ(Make({"--quiet", "--link", "created", "--title", "new", after.Path()}), 0);
    const auto old = FilesOf(before.Path());
    const auto fresh = FilesOf(after.Path());

    for (int delayMs : {5, 20, 40, 80, 160}) {
        SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms");
        TempDir dir;
        for (const auto& [name, bytes] : old) test::WriteFileBytes(dir.File(name), bytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(make, make, "--quiet", "--jobs", "2", "--link", "created", "--title", "new",
                    dir.Path().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (const auto& [name, bytes] : FilesOf(dir.Path())) {
            if (name[0] == '.') continue;  // a temporary file of the killed run
            ASSERT_TRUE(old.count(name)) << name;
            EXPECT_TRUE(bytes == old.at(name) || bytes == fresh.at(name)) << name << " is cut off";
        }
    }
}

}  // namespace
}  // namespace zenfo
