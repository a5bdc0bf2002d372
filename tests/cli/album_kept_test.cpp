// What a run must never cost the user: the album they had. A run that fails, is stopped by a
// signal or killed, finds the disk full or meets another run leaves every file as it was; a run
// that finishes keeps what the user set on the files it replaces and never replaces a web page
// it did not make.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/zenfo_make.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/nothing_lost.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

namespace fs = std::filesystem;
using test::FilesOf;
using test::TempDir;

constexpr char kKeptLine[] = "zenfo-make: アルバムは元のままです。";

struct Result {
    int status;
    std::string err;
};

Result Make(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = RunZenfoMake(args, out, err);
    return {status, err.str()};
}

void PutPhotos(const std::string& folder, int count, int width, int height) {
    for (int i = 0; i < count; ++i) {
        test::WriteFileBytes(folder + "p" + std::to_string(i) + ".jpg",
                             test::PhotoBytes(width + i * 3, height + i, i));
    }
}

// Runs zenfo-make (the program) on folder and sends it signal once it has started photo
// `atPhoto`: its progress lines come on its error stream. Returns how it ended and what it said.
struct Stopped {
    int status = 0;
    std::string err;
};
Stopped MakeAndSignal(const char* make, const std::vector<std::string>& args, int atPhoto,
                      int signal) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        // As a desktop session starts it: the signals at their defaults, whatever the test
        // runner ignores (a shell's background job ignores SIGINT, nohup SIGHUP).
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> argv = {const_cast<char*>(make)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(make, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Stopped stopped;
    const std::string mark = "[" + std::to_string(atPhoto) + "/";
    bool sent = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        stopped.err.append(buffer, static_cast<std::size_t>(n));
        if (!sent && stopped.err.find(mark) != std::string::npos) {
            ::kill(child, signal);
            sent = true;
        }
    }
    ::close(pipeFds[0]);
    ::waitpid(child, &stopped.status, 0);
    return stopped;
}

// Ctrl-C, SIGTERM and a logout's SIGHUP at the first, a middle and the last photo: the album
// is the old one or, when the signal came as the run was putting its files in place, the new
// one, never a mix; no temporary stays; a stopped run says so and the program ends by the
// signal. A SIGKILL's temporaries go with the next run.
TEST(AlbumKept, ASignalAtAnyMomentLeavesTheOldAlbumOrTheNewOne) {
    const char* make = std::getenv("ZENFO_MAKE");
    if (!make) GTEST_SKIP() << "ZENFO_MAKE not set";
    TempDir before, after;
    PutPhotos(before.Path(), 12, 700, 500);
    PutPhotos(after.Path(), 12, 700, 500);
    const std::vector<std::string> options = {"--jobs", "2", "--link", "created", "--no-cache"};
    auto with = [&](std::vector<std::string> args, const std::string& title,
                    const std::string& folder) {
        args.insert(args.end(), {"--title", title, folder});
        return args;
    };
    ASSERT_EQ(Make(with({"--quiet", "--link", "created"}, "old", before.Path())).status, 0);
    ASSERT_EQ(Make(with({"--quiet", "--link", "created"}, "new", after.Path())).status, 0);
    const auto old = FilesOf(before.Path());
    const auto fresh = FilesOf(after.Path());

    int stoppedRuns = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (int atPhoto : {1, 6, 12}) {
            SCOPED_TRACE("signal " + std::to_string(signal) + " at photo " +
                         std::to_string(atPhoto));
            TempDir dir;
            for (const auto& [name, bytes] : old) test::WriteFileBytes(dir.File(name), bytes);
            const Stopped stopped =
                MakeAndSignal(make, with(options, "new", dir.Path()), atPhoto, signal);
            ASSERT_TRUE(WIFSIGNALED(stopped.status)) << stopped.err;
            EXPECT_EQ(WTERMSIG(stopped.status), signal);
            const auto files = FilesOf(dir.Path());
            if (files == old) {
                ++stoppedRuns;
                EXPECT_NE(stopped.err.find("アルバムの作成が中断されました"), std::string::npos)
                    << stopped.err;
                EXPECT_NE(stopped.err.find(kKeptLine), std::string::npos) << stopped.err;
            } else {
                EXPECT_TRUE(files == fresh) << "a mix of the old album and the new one";
            }
        }
    }
    // At the first photo the run cannot have finished.
    EXPECT_GE(stoppedRuns, 3);

    // A killed run leaves its temporaries; the next run in the folder removes them.
    TempDir dir;
    for (const auto& [name, bytes] : old) test::WriteFileBytes(dir.File(name), bytes);
    MakeAndSignal(make, with(options, "new", dir.Path()), 6, SIGKILL);
    test::WriteFileBytes(dir.File(".zenfo-leftover"), "a temporary of a run killed before");
    ASSERT_EQ(Make(with({"--quiet", "--link", "created", "--no-cache"}, "new", dir.Path())).status,
              0);
    EXPECT_TRUE(FilesOf(dir.Path()) == fresh);
}

// While one run holds a folder, a second one on it stops at once, names the folder and writes
// nothing; another folder is not held.
TEST(AlbumKept, ASecondRunOnAFolderStopsAtOnce) {
    TempDir dir, other;
    PutPhotos(dir.Path(), 2, 40, 30);
    PutPhotos(other.Path(), 2, 40, 30);
    const auto before = FilesOf(dir.Path());
    {
        // What a run holds: a lock on the folder itself.
        const int fd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        const Result busy = Make({"--quiet", "--no-cache", dir.Path()});
        EXPECT_EQ(busy.status, 1);
        EXPECT_EQ(busy.err, "zenfo-make: フォルダ \"" + dir.Path() +
                                "\" では別のアルバムの作成が進行中です.\n" + kKeptLine + "\n");
        EXPECT_TRUE(FilesOf(dir.Path()) == before);
        EXPECT_EQ(Make({"--quiet", "--no-cache", other.Path()}).status, 0);
        ::close(fd);
    }
    EXPECT_EQ(Make({"--quiet", "--no-cache", dir.Path()}).status, 0);
}

// Someone's own web page under index.html or a photo page's name is never replaced: the run
// stops before writing anything and names it, with photos or without. A page of an earlier
// album (even one cut short by a killed older version) is replaced as before.
TEST(AlbumKept, APageThisProgramDidNotMakeIsKept) {
    const std::string webPage = "<!DOCTYPE html>\n<html><head><title>My site</title></head>\n";
    struct Case {
        const char* what;
        int photos;
        const char* name;
        std::string bytes;
        bool kept;
    } cases[] = {
        {"someone's index.html, no photos", 0, "index.html", webPage, true},
        {"someone's index.html, photos", 2, "index.html", webPage, true},
        {"someone's page under a photo page's name", 2, "zenfo-photo0001.html", webPage, true},
        {"a photo under index.html", 1, "index.html", test::PhotoBytes(8, 8), true},
        {"an earlier album's index cut short", 1, "index.html",
         "<!doctype html public \"-//w3c//dtd html 4.0 transitional//en\"><html>\r\n"
         "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\r\n"
         "<title>old",
         false},
        {"an empty index.html", 0, "index.html", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PutPhotos(dir.Path(), c.photos, 40, 30);
        test::WriteFileBytes(dir.File(c.name), c.bytes);
        const auto before = FilesOf(dir.Path());
        const Result r = Make({"--quiet", "--no-cache", dir.Path()});
        if (c.kept) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "zenfo-make: ファイル \"" + dir.File(c.name) +
                                 "\" はこのプログラムが作ったページではないので置き換えません.\n" +
                                 kKeptLine + "\n");
            EXPECT_TRUE(FilesOf(dir.Path()) == before);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(test::ReadFileBytes(dir.File("index.html")).find("</html>"),
                      std::string::npos);
        }
    }
}

// A re-run keeps the mode and group (and, as root, the owner) the user gave the album's files;
// new files get the user's default mode.
TEST(AlbumKept, ReplacedFilesKeepTheirModeGroupAndOwner) {
    TempDir dir;
    PutPhotos(dir.Path(), 2, 40, 30);
    ASSERT_EQ(Make({"--quiet", "--no-cache", "--title", "one", dir.Path()}).status, 0);
    ASSERT_EQ(::chmod(dir.File("index.html").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.File("zenfo-s-photo0000.jpg").c_str(), 0640), 0);
    ASSERT_EQ(::chmod(dir.File("zenfo-photo0001.html").c_str(), 0604), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(dir.File("index.html").c_str(), 4321, 4322), 0);
        ASSERT_EQ(::chown(dir.File("zenfo-photo0001.html").c_str(), static_cast<uid_t>(-1), 4323),
                  0);
    }
    ASSERT_EQ(
        Make({"--quiet", "--no-cache", "--link", "created", "--title", "two", dir.Path()}).status,
        0);
    auto statOf = [&](const char* name) {
        struct stat st = {};
        EXPECT_EQ(::stat(dir.File(name).c_str(), &st), 0) << name;
        return st;
    };
    EXPECT_NE(test::ReadFileBytes(dir.File("index.html")).find("two"), std::string::npos);
    EXPECT_EQ(statOf("index.html").st_mode & 07777, 0600u);
    EXPECT_EQ(statOf("zenfo-s-photo0000.jpg").st_mode & 07777, 0640u);
    EXPECT_EQ(statOf("zenfo-photo0001.html").st_mode & 07777, 0604u);
    const mode_t umask = ::umask(022);
    ::umask(umask);
    EXPECT_EQ(statOf("zenfo-photo0000.jpg").st_mode & 07777, 0666u & ~umask) << "a new file";
    if (root) {
        EXPECT_EQ(statOf("index.html").st_uid, 4321u);
        EXPECT_EQ(statOf("index.html").st_gid, 4322u);
        EXPECT_EQ(statOf("zenfo-photo0001.html").st_uid, 0u);
        EXPECT_EQ(statOf("zenfo-photo0001.html").st_gid, 4323u);
    }
}

// Sum of the file system blocks the files of folder take.
std::uint64_t BlocksOf(const std::string& folder) {
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) == 0) bytes += std::uint64_t(st.st_blocks) * 512;
    }
    return bytes;
}

// On a file system with room for the photos, the old album and the new one but no more, a run
// with the cache succeeds as one without it does, and makes the same album; with too little room
// for the new album beside the old one the run fails and the old album stays, and later runs
// work once there is room. A small tmpfs in a mount namespace of the child's own.
TEST(AlbumKept, AFullFileSystemCostsNoAlbumAndTheCacheNeverFailsARun) {
    TempDir sample;
    PutPhotos(sample.Path(), 6, 900, 700);
    const std::uint64_t photos = BlocksOf(sample.Path());
    ASSERT_EQ(Make({"--quiet", "--no-cache", "--link", "created", sample.Path()}).status, 0);
    const std::uint64_t album = BlocksOf(sample.Path()) - photos;
    const auto expected = FilesOf(sample.Path());

    TempDir mountPoint;
    const test::ChildOutcome outcome = test::RunInChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return "skip: no mount namespace";
        }
        auto mountTmpfs = [&](std::uint64_t size) {
            ::umount2(mountPoint.Path().c_str(), MNT_DETACH);
            const std::string options = "size=" + std::to_string(size);
            return ::mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        };
        const std::string folder = mountPoint.Path() + "photos/";
        const std::string cache = mountPoint.Path() + "cache";
        test::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.c_str());
        std::string report;
        auto run = [&](const std::vector<std::string>& extra) {
            std::vector<std::string> args = {"--quiet", "--link", "created"};
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(folder);
            const Result r = Make(args);
            return std::to_string(r.status);
        };
        auto fill = [&] {
            fs::create_directory(folder);
            for (const auto& [name, bytes] : expected) {
                if (name.rfind("p", 0) == 0) test::WriteFileBytes(folder + name, bytes);
            }
        };
        // Room for the photos and two albums (the new beside the old), and a little more.
        const std::uint64_t room = photos + 2 * album + 64 * 1024;
        if (!mountTmpfs(room)) return "skip: tmpfs cannot be mounted";
        fill();
        report += "no cache " + run({"--no-cache"}) + ";";
        report += "no cache again " + run({"--no-cache"}) + ";";
        report += std::string(FilesOf(folder) == expected ? "same" : "differs") + ";";

        if (!mountTmpfs(room)) return "skip";
        fill();
        report += "cache " + run({}) + ";";
        report += "cache again " + run({}) + ";";
        report += std::string(FilesOf(folder) == expected ? "same" : "differs") + ";";

        // Too little room for the new album beside the old one (another title makes every page
        // new): the run fails and the old album stays; with room again it succeeds.
        if (!mountTmpfs(photos + album + album / 4)) return "skip";
        fill();
        report += "small " + run({"--no-cache"}) + ";";
        const auto before = FilesOf(folder);
        const std::string temp = folder + "big";
        // Fill what room is left, so that the next run cannot write its files.
        {
            std::string block(4096, 'x');
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT, 0644);
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        const auto full = FilesOf(folder);
        report += "full " + run({"--title", "another"}) + ";";
        report += std::string(FilesOf(folder) == full ? "kept" : "changed") + ";";
        fs::remove(temp);
        report += std::string(FilesOf(folder) == before ? "as before" : "not as before") + ";";
        const std::string bigger = "size=" + std::to_string(room);
        if (::mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", MS_REMOUNT, bigger.c_str()) != 0) {
            return "skip: tmpfs cannot grow";
        }
        report += "room again " + run({"--title", "another"}) + ";";
        return report;
    });
    ASSERT_TRUE(outcome.Exited && outcome.ExitCode == 0) << outcome.Describe();
    if (outcome.Output.rfind("skip", 0) == 0) GTEST_SKIP() << outcome.Output;
    EXPECT_EQ(outcome.Output,
              "no cache 0;no cache again 0;same;cache 0;cache again 0;same;small 0;full 1;kept;"
              "as before;room again 0;");
}

// Runs that fail never leave the cache above its bound: they add no copies, since copies go
// into the cache only once the album is in place, and a finished run trims it.
TEST(AlbumKept, FailedRunsDoNotGrowTheCache) {
    TempDir cache;
    const test::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.Path().c_str());
    auto cacheBytes = [&] {
        std::uint64_t bytes = 0;
        if (!fs::exists(cache.Path() + "zenfo/copies")) return bytes;
        for (const auto& e : fs::recursive_directory_iterator(cache.Path() + "zenfo/copies")) {
            if (e.is_regular_file()) bytes += e.file_size();
        }
        return bytes;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        for (int i = 0; i < 4; ++i) {
            test::WriteFileBytes(dir.File("p" + std::to_string(i) + ".jpg"),
                                 test::PhotoBytes(300 + round * 10, 200 + i, round * 4 + i));
        }
        test::WriteFileBytes(dir.File("z.jpg"), "an interrupted copy");
        const Result r = Make({"--quiet", "--link", "created", "--jobs", "2", dir.Path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(cacheBytes(), 0u);
    }
}

}  // namespace
}  // namespace zenfo
