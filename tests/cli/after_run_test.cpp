// zenfo-make --after: the album is shown in a browser window that outlives zenfo-make; what it
// shows, in order, and how long it waits between pages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "album/picture/picture.h"
#include "cli/zenfo_make.h"
#include "support/chromium.h"
#include "support/fake_browser.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::TempDir;

// Wraps s in single quotes so that /bin/sh, both in RunMake's command and in the browser wrapper
// script, takes it as one word even when it holds spaces.
std::string Quoted(const std::string& s) {
    return "'" + s + "'";
}

// Runs zenfo-make with a headless browser and a profile root of the test's own.
int RunMake(const TempDir& runtime, const std::string& args) {
    // Gives -1 when ZENFO_MAKE is unset; WEXITSTATUS only yields 0 to 255, so -1 never matches a
    // real exit status.
    const char* make = std::getenv("ZENFO_MAKE");
    if (!make) return -1;
    // A shell script that execs the installed Chromium headless with the GPU off and passes on
    // every argument zenfo-make gives it. It is made executable so that ZENFO_BROWSER can name it.
    std::string wrapper = runtime.File("browser.sh");
    test::WriteFileBytes(wrapper, "#!/bin/sh\nexec " + Quoted(test::InstalledChromium()) +
                                      " --headless=new --disable-gpu \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    // XDG_RUNTIME_DIR points at the test's own folder, so the profile folders and their pid files
    // land under runtime/zenfo, where Browsers looks for them. An empty DISPLAY and the discarded
    // output keep the run off any desktop.
    std::string command = "ZENFO_BROWSER=" + Quoted(wrapper) +
                          " XDG_RUNTIME_DIR=" + Quoted(runtime.Path()) +
                          " DISPLAY= " + Quoted(make) + " " + args + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    // std::system returns a wait status, so a zenfo-make ended by a signal counts as -1 rather
    // than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The browsers that zenfo-make started, from the pid files of their profile folders.
std::vector<pid_t> Browsers(const TempDir& runtime) {
    std::vector<pid_t> pids;
    std::error_code ec;
    // The error_code form means a missing runtime/zenfo folder ends the loop at once and the
    // result is empty instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(runtime.File("zenfo"), ec)) {
        std::ifstream in(entry.path() / "zenfo.pid");
        long pid = 0;
        // A folder without a pid file, or with a pid that is unreadable, zero or negative, adds
        // nothing.
        if (in >> pid && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

void KillAll(const std::vector<pid_t>& pids) {
    // SIGKILL, so that a browser left running on purpose does not outlive the test; a pid that has
    // already gone only makes kill fail, which is ignored.
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
}

// A clock that only records how long it was asked to wait.
class RecordingClock : public SlideshowClock {
  public:
    std::vector<std::chrono::milliseconds> Waits;
    // Never sleeps, so a slideshow in these tests finishes at once, and the expected waits are
    // checked afterwards.
    void Wait(std::chrono::milliseconds interval) override { Waits.push_back(interval); }
};

TEST(ZenfoMakeAfter, ShowsTheRunsPagesInOrderWithoutWaiting) {
    const std::string p0 = "zenfo-photo0000.html", p1 = "zenfo-photo0001.html",
                      index = "index.html";
    // Each row gives the expected navigations in order, the pages brought to the front, and the
    // count of waits. For example, an index that always fails is navigated three times after p0
    // and p1; that is 5 navigations with a wait between each pair, so 4 waits, and 3 error lines.
    const struct {
        const char* what;
        const char* after;
        std::map<std::string, int> failures;  // page -> how many navigations to it fail
        std::map<std::string, int> silences;  // page -> how many find the browser not answering
        std::vector<std::string> navigations;
        std::vector<std::string> fronts;
        int waits;  // of kSlideshowInterval each
        int status;
        std::string err;
    } cases[] = {
        {"nothing after the run", "none", {}, {}, {}, {}, 0, 0, ""},
        {"open shows the index", "open", {}, {}, {index, index}, {index}, 0, 0, ""},
        {"the slideshow shows the run's pages, then the index",
         "slideshow",
         {},
         {},
         {p0, p1, index},
         {p0},
         2,
         0,
         ""},
        {"a page that fails is reported and the show goes on",
         "slideshow",
         {{p0, 1}},
         {},
         {p0, p1, index},
         {},
         2,
         1,
         "zenfo-make: ブラウザが応答しません.\n"},
        {"an index that keeps failing is tried three times",
         "slideshow",
         {{index, 9}},
         {},
         {p0, p1, index, index, index},
         {p0},
         4,
         1,
         "zenfo-make: ブラウザが応答しません.\nzenfo-make: ブラウザが応答しません.\n"
         "zenfo-make: ブラウザが応答しません.\n"},
        {"a browser that does not answer ends the show",
         "slideshow",
         {},
         {{p1, 1}},
         {p0, p1},
         {p0},
         1,
         1,
         "zenfo-make: ブラウザが応答しません.\n"},
    };
    // DISPLAY stays unset for every case and is restored when the test ends.
    const test::ScopedEnv noDisplay("DISPLAY", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so that pages from one case cannot be found by the next.
        TempDir photos;
        // One landscape and one portrait photo, which give the two photo pages p0 and p1.
        test::WriteFileBytes(photos.File("a.jpg"), test::PhotoBytes(16, 12));
        test::WriteFileBytes(photos.File("b.jpg"), test::PhotoBytes(12, 16));
        std::vector<std::string> navigations, fronts;
        std::vector<std::pair<int, int>> screens;
        RecordingClock clock;
        // The factory records the screen it was asked for and hands back a fake browser that
        // appends to this case's navigations and fronts.
        const AlbumShow show{[&](const DisplaySize& screen) -> std::unique_ptr<Browser> {
                                 screens.emplace_back(screen.Width, screen.Height);
                                 auto browser =
                                     std::make_unique<test::FakeBrowser>(navigations, &fronts);
                                 for (const auto& [page, n] : c.failures) {
                                     // Failures and silences are keyed by full path, because that
                                     // is what the fake browser is asked to navigate to.
                                     browser->Failures[photos.File(page)] = n;
                                 }
                                 for (const auto& [page, n] : c.silences) {
                                     browser->Silences[photos.File(page)] = n;
                                 }
                                 return browser;
                             },
                             clock};
        std::ostringstream out, err;
        // --quiet leaves err with only the error lines, so it can be compared exactly with c.err.
        EXPECT_EQ(RunZenfoMake({"--quiet", "--no-cache", "--after", c.after, photos.Path()}, out,
                               err, show),
                  c.status);
        EXPECT_EQ(err.str(), c.err);
        std::vector<std::string> expected, expectedFronts;
        // Expected pages become full paths in the same way, since the fake browser records paths,
        // not bare names.
        for (const std::string& page : c.navigations) expected.push_back(photos.File(page));
        for (const std::string& page : c.fronts) expectedFronts.push_back(photos.File(page));
        EXPECT_EQ(navigations, expected);
        EXPECT_EQ(fronts, expectedFronts);
        // One kSlideshowInterval for each expected wait; in the "does not answer" row that is a
        // single wait, between p0 and p1.
        EXPECT_EQ(clock.Waits, std::vector<std::chrono::milliseconds>(
                                   c.waits, std::chrono::milliseconds(kSlideshowInterval)));
        // The browser is made once the album is, for the screen (none: 1024 x 768).
        EXPECT_EQ(screens, (c.navigations.empty() ? std::vector<std::pair<int, int>>{}
                                                  : std::vector<std::pair<int, int>>{{1024, 768}}));
    }
}

TEST(ZenfoMakeAfter, OpenLeavesTheBrowserRunning) {
    // These tests run the installed program with a real Chromium, so they are skipped without
    // ZENFO_MAKE.
    if (!std::getenv("ZENFO_MAKE")) GTEST_SKIP() << "ZENFO_MAKE not set";
    TempDir photos;
    TempDir runtime;
    test::WriteFileBytes(photos.File("a.jpg"), test::PhotoBytes(16, 12));
    EXPECT_EQ(RunMake(runtime, "--quiet --after open " + Quoted(photos.Path())), 0);
    std::vector<pid_t> pids = Browsers(runtime);
    // Exactly one profile folder with a pid file: one browser was started for the album.
    ASSERT_EQ(pids.size(), 1u);
    // Signal 0 only checks that the process still exists; it sends nothing.
    EXPECT_EQ(::kill(pids[0], 0), 0) << "the browser window closed with zenfo-make";
    KillAll(pids);
}

TEST(ZenfoMakeAfter, SlideshowShowsThePagesAndEnds) {
    if (!std::getenv("ZENFO_MAKE")) GTEST_SKIP() << "ZENFO_MAKE not set";
    TempDir photos;
    TempDir runtime;
    test::WriteFileBytes(photos.File("a.jpg"), test::PhotoBytes(16, 12));
    // With a real browser and no recording clock, only the exit status is checked; whatever
    // browser remains is killed.
    EXPECT_EQ(RunMake(runtime, "--quiet --after slideshow " + Quoted(photos.Path())), 0);
    KillAll(Browsers(runtime));
}

TEST(ZenfoMakeAfter, ABrowserThatCannotStartFailsWithItsMessage) {
    if (!std::getenv("ZENFO_MAKE")) GTEST_SKIP() << "ZENFO_MAKE not set";
    TempDir photos;
    test::WriteFileBytes(photos.File("a.jpg"), test::PhotoBytes(16, 12));
    // A browser path that cannot exist. Stderr is merged into the pipe so that the error message
    // can be searched.
    std::string command = "ZENFO_BROWSER=/nonexistent/browser " +
                          Quoted(std::getenv("ZENFO_MAKE")) + " --quiet --after open " +
                          Quoted(photos.Path()) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose returns the wait status of the shell, whose exit status is zenfo-make's.
    int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The failure message has to name the browser it tried to start.
    EXPECT_NE(output.find("/nonexistent/browser"), std::string::npos) << output;
    // The album itself was made before the browser was asked for.
    EXPECT_TRUE(std::filesystem::exists(photos.File("index.html")));
}

}  // namespace
}  // namespace zenfo
