// Faults of the real browser during a slideshow, driven tick by tick as the window's timer does
// (an error of a tick goes to the error report and the ticks go on): a browser killed between
// ticks or in the middle of one costs no page, since the tick that finds it gone starts a new
// one; a browser that stops answering costs the page of the tick that waited for it and ends the
// show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "album/run/slideshow_state.h"
#include "presentation/chromium_browser.h"
#include "presentation/slideshow.h"
#include "support/files.h"
#include "support/headless_chromium.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zenfo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

class BrowserFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (test::InstalledChromium().empty()) GTEST_SKIP() << "chromium is not installed";
        for (const std::string page : {"p1", "p2", "p3", "p4", "index"}) {
            test::WriteFileBytes(album_.File(page + ".html"),
                                 "<html><head><title>" + page + "</title></head></html>");
        }
        for (const std::string page : {"p1.html", "p2.html", "p3.html", "p4.html"}) {
            state_.Pages.push_back(page);
        }
        StartSlideshow(state_);
    }
    // Every browser this test started, and their helpers, which name the profile root.
    void TearDown() override { test::EndBrowsers(leaders_, profiles_.Path()); }

    ChromiumOptions Options() const {
        ChromiumOptions options = test::HeadlessOptions(profiles_.Path());
        options.TimeoutMs = 1500;
        return options;
    }

    // One timer tick: the step, with an error going to the report as the window's timer does.
    void Tick(ChromiumBrowser& browser) {
        try {
            SlideshowStep(state_, browser, album_.Path());
        } catch (const ZenfoError& e) {
            reports_.push_back(e.what());
        }
        if (browser.ProcessId() > 0) leaders_.insert(browser.ProcessId());
    }

    // The title of the page the album window shows once it has loaded.
    static std::string Shown(ChromiumBrowser& browser) {
        return test::LoadedPage(browser, "title: document.title").value("title", "");
    }

    void KillBrowser(pid_t pid) {
        ::kill(-pid, SIGKILL);
        ASSERT_TRUE(
            test::WaitUntil([&] { return !test::Runs(pid); }, std::chrono::milliseconds(5000)));
    }

    test::TempDir album_;
    test::TempDir profiles_;
    SlideshowState state_;
    std::vector<std::string> reports_;
    std::set<pid_t> leaders_;
};

TEST_F(BrowserFaultsTest, ABrowserKilledMidSlideshowIsReplacedWithoutLosingAPage) {
    ChromiumBrowser browser(Options());
    Tick(browser);
    ASSERT_TRUE(reports_.empty()) << reports_.front();
    EXPECT_EQ(Shown(browser), "p1");
    const pid_t first = browser.ProcessId();
    ASSERT_GT(first, 0);

    // Killed between two ticks: the next tick starts a new browser and shows its page.
    KillBrowser(first);
    Tick(browser);
    EXPECT_TRUE(reports_.empty()) << reports_.front();
    const pid_t second = browser.ProcessId();
    EXPECT_NE(second, first);
    EXPECT_EQ(Shown(browser), "p2");

    // Killed while a tick waits for its answer (the browser is stopped first, so that the
    // request is surely under way): the pipe closes under the request, and the same tick starts
    // a new browser and shows its page there, within the bound of a start.
    ASSERT_EQ(::kill(-second, SIGSTOP), 0);
    const auto start = Clock::now();
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(-second, SIGKILL);
    });
    Tick(browser);
    killer.join();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500 + 30000));
    EXPECT_TRUE(reports_.empty()) << reports_.front();
    const pid_t third = browser.ProcessId();
    EXPECT_NE(third, second);
    EXPECT_GT(third, 0);
    EXPECT_EQ(Shown(browser), "p3");

    Tick(browser);
    EXPECT_TRUE(reports_.empty()) << reports_.front();
    EXPECT_EQ(browser.ProcessId(), third);
    EXPECT_EQ(Shown(browser), "p4");

    // The show ends on the index as usual.
    Tick(browser);
    EXPECT_TRUE(reports_.empty()) << reports_.front();
    EXPECT_EQ(Shown(browser), "index");
    EXPECT_FALSE(state_.Active);
}

TEST_F(BrowserFaultsTest, ABrowserThatStopsAnsweringFailsItsStepInTimeAndEndsTheShow) {
    ChromiumBrowser browser(Options());
    Tick(browser);
    ASSERT_TRUE(reports_.empty()) << reports_.front();
    EXPECT_EQ(Shown(browser), "p1");
    const pid_t pid = browser.ProcessId();

    // Stopped: alive, but it answers nothing.
    ASSERT_EQ(::kill(-pid, SIGSTOP), 0);
    auto start = Clock::now();
    Tick(browser);
    const auto waited = Clock::now() - start;
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], "ブラウザが応答しません");
    EXPECT_GE(waited, std::chrono::milliseconds(1400));
    EXPECT_LT(waited, std::chrono::milliseconds(1500 + 2000));
    EXPECT_EQ(state_.Position, 2);
    EXPECT_FALSE(state_.Active) << "every further tick would wait the whole bound again";

    // The ticks after it cost nothing.
    start = Clock::now();
    for (int tick = 0; tick < 3; ++tick) Tick(browser);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(reports_.size(), 1u);

    // Answering again: a new start shows the next page in the same browser, and ends on the index.
    ASSERT_EQ(::kill(-pid, SIGCONT), 0);
    StartSlideshow(state_);
    Tick(browser);
    EXPECT_EQ(reports_.size(), 1u);
    EXPECT_EQ(browser.ProcessId(), pid);
    EXPECT_EQ(Shown(browser), "p3");
    Tick(browser);
    Tick(browser);
    EXPECT_EQ(reports_.size(), 1u);
    EXPECT_EQ(Shown(browser), "index");
    EXPECT_FALSE(state_.Active);
}

}  // namespace
}  // namespace zenfo
