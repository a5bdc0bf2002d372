// The Chromium window driven for real, headless. Every browser a test starts is ended by it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "presentation/chromium_browser.h"
#include "support/files.h"
#include "support/headless_chromium.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zenfo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using test::EndBrowsers;
using test::Runs;
using test::ScopedEnv;
using test::SessionMembers;

// Reads until end of stream rather than by file size, since /proc files report a size of zero; a
// file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChromiumTest : public ::testing::Test {
  public:
    void SetUp() override {
        if (test::InstalledChromium().empty()) GTEST_SKIP() << "chromium is not installed";
        // The profile root lies inside a temporary folder, so every profile a test creates is
        // removed with it; test 219 checks that each profile folder sits directly under it.
        profileRoot_ = profiles_.Path() + "profiles";
        WritePage("one.html", "one");
        // A name with a space, "#" and non-ASCII characters, used to check that file URLs are
        // encoded correctly.
        WritePage("写真 #2.html", "two");
        WritePage("index.html", "index");
    }
    // Ends every browser recorded by Track, so no headless process outlives a test, even a failed
    // one.
    void TearDown() override { EndBrowsers(leaders_, profileRoot_); }

    // The fixed 900 by 700 display is what the window-size check at 231 expects.
    ChromiumOptions Options() const {
        ChromiumOptions options = test::HeadlessOptions(profileRoot_);
        options.DisplayWidth = 900;
        options.DisplayHeight = 700;
        return options;
    }
    void WritePage(const std::string& name, const std::string& title) {
        test::WriteFileBytes(album_.File(name),
                             "<html><head><title>" + title + "</title></head><body></body></html>");
    }
    // Remembers the browser in use so that TearDown ends it.
    void Track(const ChromiumBrowser& browser) {
        // ProcessId is 0 while no browser runs, so only started browsers are recorded. The set
        // keeps one entry however many navigations reuse the same process, which the check at 484
        // relies on.
        if (browser.ProcessId() > 0) leaders_.insert(browser.ProcessId());
    }
    void NavigateTracked(ChromiumBrowser& browser, const std::string& path) {
        // The destructor records the browser even when Navigate throws, so a browser started by a
        // failing navigation is still ended in TearDown.
        struct Tracker {
            ChromiumTest* test;
            ChromiumBrowser& browser;
            ~Tracker() { test->Track(browser); }
        } tracker{this, browser};
        browser.Navigate(path);
    }

    // The album page's address and title once a page has loaded there.
    static std::pair<std::string, std::string> Shown(ChromiumBrowser& browser) {
        // Missing keys give empty strings, so a page that never reported its address or title
        // fails the comparison instead of throwing.
        const Json page = test::LoadedPage(browser, "title: document.title");
        return {page.value("href", ""), page.value("title", "")};
    }

    test::TempDir album_;
    test::TempDir profiles_;
    std::string profileRoot_;
    std::set<pid_t> leaders_;
};

TEST_F(ChromiumTest, FirstUseStartsTheBrowserAndLaterCallsOnlyNavigate) {
    ChromiumBrowser browser(Options());
    // No browser is started by construction alone; the first navigation starts it.
    EXPECT_EQ(browser.ProcessId(), 0);
    NavigateTracked(browser, album_.File("one.html"));
    const pid_t pid = browser.ProcessId();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(fs::path(browser.ProfileFolder()).parent_path(), fs::path(profileRoot_));
    EXPECT_EQ(Shown(browser), std::make_pair(FileUrl(album_.File("one.html")), std::string("one")));

    // The window is as large as the display it was given.
    const Json targets = Json::parse(browser.Call("Target.getTargets", "{}", false));
    std::string targetId;
    for (const Json& info : targets["targetInfos"]) {
        // Picks the attached page target; if more than one matches, the last one listed wins.
        if (info["type"] == "page" && info["attached"] == true) targetId = info["targetId"];
    }
    ASSERT_FALSE(targetId.empty());
    const Json window = Json::parse(
        browser.Call("Browser.getWindowForTarget", Json{{"targetId", targetId}}.dump(), false));
    EXPECT_EQ(window["bounds"]["width"], 900);
    EXPECT_EQ(window["bounds"]["height"], 700);

    // A name with a space, "#" and non-ASCII characters reaches its own file.
    NavigateTracked(browser, album_.File("写真 #2.html"));
    // The same process serves the second navigation: later calls navigate and do not start a new
    // browser.
    EXPECT_EQ(browser.ProcessId(), pid);
    EXPECT_EQ(Shown(browser),
              std::make_pair(FileUrl(album_.File("写真 #2.html")), std::string("two")));
    // FileUrl percent-encodes the space as %20 and "#" as %23. Without the %23, "#2.html" would be
    // read as a fragment and the browser would load "写真 " instead.
    EXPECT_NE(FileUrl(album_.File("写真 #2.html")).find("%20%232.html"), std::string::npos);
}

TEST_F(ChromiumTest, OpenIndexPageStartsTheBrowserAndNavigatesItTwiceToTheIndex) {
    ChromiumBrowser chromium(Options());
    // Notes the browser in use after each navigation that returned.
    struct Watching : Browser {
        ChromiumTest* test;
        ChromiumBrowser& inner;
        std::vector<pid_t> pids;
        Watching(ChromiumTest* t, ChromiumBrowser& b) : test(t), inner(b) {}
        void Navigate(const std::string& path) override {
            test->NavigateTracked(inner, path);
            pids.push_back(inner.ProcessId());
        }
    } watching(this, chromium);
    OpenIndexPage(watching, album_.Path());
    ASSERT_EQ(watching.pids.size(), 2u);
    EXPECT_GT(watching.pids[0], 0);
    // Both navigations used the one browser the first navigation started.
    EXPECT_EQ(watching.pids[1], watching.pids[0]);
    EXPECT_EQ(Shown(chromium),
              std::make_pair(FileUrl(album_.File("index.html")), std::string("index")));
}

TEST_F(ChromiumTest, AClosedPageIsReplacedByANewWindowInTheSameBrowser) {
    ChromiumBrowser browser(Options());
    NavigateTracked(browser, album_.File("one.html"));
    const pid_t pid = browser.ProcessId();
    // The user closes the window once it shows the page (a page still loading may not close).
    ASSERT_EQ(Shown(browser).second, "one");
    const Json targets = Json::parse(browser.Call("Target.getTargets", "{}", false));
    int closed = 0;
    for (const Json& info : targets["targetInfos"]) {
        if (info["type"] == "page") {
            browser.Call("Target.closeTarget", Json{{"targetId", info["targetId"]}}.dump(), false);
            ++closed;
        }
    }
    // The headless browser shows exactly one page, so exactly one target was closed.
    ASSERT_EQ(closed, 1);
    // Closing takes effect a moment later.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const Json now = Json::parse(browser.Call("Target.getTargets", "{}", false));
            for (const Json& info : now["targetInfos"]) {
                if (info["type"] == "page") return false;
            }
            return true;
        },
        std::chrono::milliseconds(5000)));
    NavigateTracked(browser, album_.File("写真 #2.html"));
    // After the window is gone, the next navigation opens a new one in the same process.
    EXPECT_EQ(browser.ProcessId(), pid);
    EXPECT_EQ(Shown(browser).second, "two");
}

TEST_F(ChromiumTest, AKilledBrowserIsReplacedByANewOne) {
    ChromiumBrowser browser(Options());
    NavigateTracked(browser, album_.File("one.html"));
    const pid_t first = browser.ProcessId();
    const std::string firstProfile = browser.ProfileFolder();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(fs::exists(firstProfile));
    ::kill(-first, SIGKILL);
    ASSERT_TRUE(test::WaitUntil([&] { return !Runs(first); }, std::chrono::milliseconds(5000)));

    NavigateTracked(browser, album_.File("写真 #2.html"));
    // The dead browser was detected and a new process was started in its place.
    EXPECT_NE(browser.ProcessId(), first);
    EXPECT_GT(browser.ProcessId(), 0);
    EXPECT_EQ(Shown(browser).second, "two");
    // The dead browser's profile folder has been removed.
    EXPECT_FALSE(fs::exists(firstProfile));
    EXPECT_TRUE(fs::exists(browser.ProfileFolder()));
}

TEST_F(ChromiumTest, ABrowserThatEndsIsReapedAtOnceAndOtherChildrenAreLeftAlone) {
    ChromiumBrowser browser(Options());
    NavigateTracked(browser, album_.File("one.html"));
    const pid_t pid = browser.ProcessId();
    ASSERT_GT(pid, 0);
    // A child of the test's own that ends at the same time: its status stays for the test.
    const pid_t own = ::fork();
    ASSERT_GE(own, 0);
    if (own == 0) ::_exit(7);
    ::kill(-pid, SIGKILL);

    // No zombie waits for the next navigation.
    EXPECT_TRUE(test::WaitUntil([&] { return !fs::exists("/proc/" + std::to_string(pid)); },
                                std::chrono::milliseconds(5000)));
    // Its keeper ends too, once the profile is gone.
    EXPECT_TRUE(
        test::WaitUntil([&] { return browser.ProcessId() == 0; }, std::chrono::milliseconds(5000)));
    int status = 0;
    ASSERT_EQ(::waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

    NavigateTracked(browser, album_.File("one.html"));
    EXPECT_GT(browser.ProcessId(), 0);
    // After the browser died, a navigation starts a fresh process.
    EXPECT_NE(browser.ProcessId(), pid);
}

TEST_F(ChromiumTest, TheBrowserOutlivesTheObjectThatStartedIt) {
    pid_t pid = 0;
    {
        ChromiumBrowser browser(Options());
        NavigateTracked(browser, album_.File("one.html"));
        // The pid is read before the object is destroyed at the closing brace; Track has recorded
        // it, so TearDown still ends this browser.
        pid = browser.ProcessId();
    }
    ASSERT_GT(pid, 0);
    // A browser that saw its pipe close would quit within moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_TRUE(Runs(pid));
    // More than one session member means the browser's helper processes are still running too.
    EXPECT_GT(SessionMembers(pid).size(), 1u);
}

TEST_F(ChromiumTest, TheProfileGoesWhenTheBrowserEndsAfterTheProgramHasLetGo) {
    // Under the cache folder, as without XDG_RUNTIME_DIR, and whichever way the browser ends.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        pid_t pid = 0;
        std::string profile;
        {
            ChromiumBrowser browser(Options());
            NavigateTracked(browser, album_.File("one.html"));
            pid = browser.ProcessId();
            profile = browser.ProfileFolder();
        }
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(fs::exists(profile));
        // Kept while the browser runs (the user's album window).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(fs::exists(profile));
        ::kill(pid, signal);
        EXPECT_TRUE(
            test::WaitUntil([&] { return !fs::exists(profile); }, std::chrono::milliseconds(15000)))
            << profile << " is still there";
        EXPECT_TRUE(test::WaitUntil([&] { return !Runs(pid); }, std::chrono::milliseconds(5000)));
    }
}

TEST_F(ChromiumTest, NothingListensOnATcpPort) {
    ChromiumBrowser browser(Options());
    NavigateTracked(browser, album_.File("one.html"));
    const std::vector<pid_t> members = SessionMembers(browser.ProcessId());
    ASSERT_GT(members.size(), 1u);

    std::set<std::string> sockets;
    std::string cmdlines;
    for (pid_t pid : members) {
        cmdlines += ReadText("/proc/" + std::to_string(pid) + "/cmdline");
        std::error_code ec;
        // The error_code forms end the loop quietly for a process that exits during the scan or a
        // folder that cannot be read.
        for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code linkEc;
            const std::string target = fs::read_symlink(it->path(), linkEc).string();
            // Keeps the inode of each socket link. For example, "socket:[4711]" has 13 characters,
            // and substr(8, 4) gives "4711".
            if (target.rfind("socket:[", 0) == 0)
                sockets.insert(target.substr(8, target.size() - 9));
        }
    }
    EXPECT_FALSE(sockets.empty());  // the browser's own unix sockets: the search did look
    // The cmdline files hold NUL-separated arguments, but a substring search over their
    // concatenation still finds each flag.
    EXPECT_NE(cmdlines.find("--remote-debugging-pipe"), std::string::npos);
    EXPECT_EQ(cmdlines.find("--remote-debugging-port"), std::string::npos);

    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream rows(ReadText(table));
        std::string row;
        std::getline(rows, row);  // header
        while (std::getline(rows, row)) {
            std::istringstream fields(row);
            std::vector<std::string> f;
            for (std::string field; fields >> field;) f.push_back(field);
            // Skips short or malformed rows. In a full row, field 3 is the connection state and
            // field 9 is the socket inode.
            if (f.size() < 10) continue;
            // "0A" is the listening state in the kernel's TCP tables.
            const bool listening = f[3] == "0A";
            // Fails for any listening TCP socket whose inode belongs to one of the browser's
            // processes.
            EXPECT_FALSE(listening && sockets.count(f[9])) << table << ": " << row;
        }
    }
}

TEST_F(ChromiumTest, ABrowserThatCannotBeFoundFailsWithWhatWasTriedAndIsTriedAgain) {
    const std::string missing = album_.File("no-such-browser");
    const std::string emptyDir = album_.Path() + "empty-bin";
    fs::create_directory(emptyDir);
    struct Case {
        const char* name;
        std::string command;
        std::optional<std::string> zenfoBrowser;
        std::string message;
    };
    // The three ways a browser program is chosen, each pointed at nothing. The error message lists
    // exactly what was tried.
    const std::vector<Case> cases = {
        {"the command given", missing, std::nullopt,
         "ブラウザを起動できません (試したもの: " + missing + ")"},
        {"ZENFO_BROWSER", "", "/nonexistent/zenfo-browser",
         "ブラウザを起動できません (試したもの: /nonexistent/zenfo-browser)"},
        {"the usual names on PATH", "", std::nullopt,
         "ブラウザを起動できません (試したもの: chromium, chromium-browser, google-chrome, "
         "google-chrome-stable)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PATH holds only an empty folder, so none of the usual names can be found on it.
        ScopedEnv path("PATH", emptyDir);
        ScopedEnv zenfoBrowser("ZENFO_BROWSER", c.zenfoBrowser);
        ChromiumOptions options = Options();
        options.Command = c.command;
        ChromiumBrowser browser(options);
        try {
            browser.Navigate(album_.File("one.html"));
            ADD_FAILURE() << "no error";
        } catch (const BrowserError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // A failed start leaves no process behind.
        EXPECT_EQ(browser.ProcessId(), 0);
    }

    // Once the program is there, the next call starts it.
    ChromiumOptions options = Options();
    options.Command = missing;
    ChromiumBrowser browser(options);
    EXPECT_THROW(browser.Navigate(album_.File("one.html")), BrowserError);
    // The missing command now links to the real browser. The same object, after its earlier
    // failure, starts it on the next call.
    fs::create_symlink(test::InstalledChromium(), missing);
    NavigateTracked(browser, album_.File("one.html"));
    EXPECT_EQ(Shown(browser).second, "one");
}

TEST_F(ChromiumTest, ABrowserThatNeverAnswersOrEndsAtOnceFails) {
    const std::string silent = album_.File("silent-browser");
    // A program that stays alive but never answers the browser protocol.
    test::WriteFileBytes(silent, "#!/bin/sh\nexec sleep 60\n");
    ::chmod(silent.c_str(), 0755);
    ChromiumOptions options = Options();
    options.Command = silent;
    options.TimeoutMs = 500;
    // The start limit governs the first call and the answer limit governs later ones: about 1.5 s,
    // then about 0.5 s, as the bounds at 480 check.
    options.StartTimeoutMs = 1500;
    ChromiumBrowser browser(options);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        const auto start = Clock::now();
        try {
            NavigateTracked(browser, album_.File("one.html"));
            ADD_FAILURE() << "no error";
        } catch (const BrowserError& e) {
            EXPECT_EQ(std::string(e.what()), "ブラウザが応答しません");
        }
        const auto waited = Clock::now() - start;
        // The first call waits for a start; later ones for an answer.
        EXPECT_GE(waited, std::chrono::milliseconds(call == 0 ? 1400 : 450));
        EXPECT_LT(waited, std::chrono::milliseconds(call == 0 ? 3000 : 2000));
    }
    // The silent browser is still the one in use: it was neither replaced nor abandoned.
    EXPECT_EQ(leaders_.size(), 1u);
    EXPECT_TRUE(Runs(browser.ProcessId()));

    // A program that ends at once instead of answering.
    ChromiumOptions endingOptions = Options();
    // A program that exits at once. The error names it, and no process id is kept.
    endingOptions.Command = "/bin/true";
    ChromiumBrowser ending(endingOptions);
    try {
        NavigateTracked(ending, album_.File("one.html"));
        ADD_FAILURE() << "no error";
    } catch (const BrowserError& e) {
        EXPECT_EQ(std::string(e.what()), "ブラウザを起動できません (/bin/true が終了しました)");
    }
    EXPECT_EQ(ending.ProcessId(), 0);
}

TEST(RemoveStaleProfiles, RemovesTheFoldersWhoseBrowserHasGone) {
    test::TempDir root;
    // A process that has ended and been reaped.
    pid_t gone = 0;
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    // Spawned and reaped, so this pid names no running process (unless the pid is reused).
    ASSERT_EQ(::posix_spawn(&gone, "/bin/true", nullptr, nullptr, argv, nullptr), 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

    struct Folder {
        std::string name;
        std::optional<pid_t> pid;
        bool kept;
    };
    // Only a folder named like a profile whose pid file names an ended process is removed. A
    // running pid, a missing pid file, or a name without the profile prefix keeps the folder.
    const std::vector<Folder> folders = {
        {"profile-gone", gone, false},
        {"profile-running", ::getpid(), true},
        {"profile-being-set-up", std::nullopt, true},
        {"not-a-profile", gone, true},
    };
    for (const Folder& f : folders) {
        fs::create_directory(root.File(f.name));
        if (f.pid) test::WriteFileBytes(root.File(f.name) + "/zenfo.pid", std::to_string(*f.pid));
    }
    RemoveStaleProfiles(root.Path());
    for (const Folder& f : folders) {
        EXPECT_EQ(fs::exists(root.File(f.name)), f.kept) << f.name;
    }
}

TEST(DefaultProfileRoot, FollowsTheUsualFolders) {
    struct Case {
        std::optional<std::string> runtime, cache, home;
        std::string root;
    };
    // Each row sets XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME. An empty runtime folder or a
    // relative cache folder is passed over in favour of HOME/.cache; a missing cache folder is
    // passed over in the same way.
    const std::vector<Case> cases = {
        {"/run/user/1000", "/c", "/h", "/run/user/1000/zenfo"},
        {std::nullopt, "/c", "/h", "/c/zenfo"},
        {"", "relative", "/h", "/h/.cache/zenfo"},
        {std::nullopt, std::nullopt, "/h", "/h/.cache/zenfo"},
    };
    for (const Case& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        ScopedEnv cache("XDG_CACHE_HOME", c.cache);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultProfileRoot(), c.root) << c.root;
    }
}

}  // namespace
}  // namespace zenfo
