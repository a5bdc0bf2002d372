/*
 * Checks the slideshow against a fake browser that records each navigation and fails the ones it
 * is told to. StartSlideshow only sets Active. Each SlideshowStep makes at most one navigation:
 * the page at Position under the folder while Position is inside the page table, otherwise the
 * folder's index.html. Position advances before the navigation, so it moves even when the
 * navigation fails. An inactive step navigates nowhere. The show stops only when the index loads
 * or when the browser does not answer. The table test runs each case tick by tick and checks the
 * navigation and the failure of every tick.
 */
#include "presentation/slideshow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/fake_browser.h"

namespace zenfo {
namespace {

const std::string kFolder = "/photos/";
const std::string kIndex = "/photos/index.html";

// What one tick does: the navigation it makes ("" for none) and whether that navigation fails.
struct Tick {
    // The expected path, or empty when the tick must not navigate at all.
    std::string navigation;
    bool fails = false;
};

// One scenario: the starting table, position and Active flag, the failures to inject per path,
// what each tick must do, and the state expected after the last tick.
struct Case {
    const char* name;
    std::vector<std::string> pages;
    bool started;
    std::int32_t position;
    std::map<std::string, int> failures;
    std::vector<Tick> ticks;
    std::int32_t finalPosition;
    bool finalActive;
};

TEST(SlideshowStep, FollowsThePagesThenTheIndexThenStops) {
    // Position is a 32-bit signed value; the overflow case starts one below this and checks that
    // it stays here.
    const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::vector<Case> cases = {
        {"three pages, then the index, then nothing",
         {"zenfo-p0000.html", "zenfo-p0001.html", "zenfo-p0002.html"},
         true,
         0,
         {},
         {{"/photos/zenfo-p0000.html"},
          {"/photos/zenfo-p0001.html"},
          {"/photos/zenfo-p0002.html"},
          {kIndex},
          {""},
          {""}},
         4,
         false},
        {"a run without pages shows the index on the first tick",
         {},
         true,
         0,
         {},
         {{kIndex}, {""}},
         1,
         false},
        {"an inactive tick changes nothing",
         {"zenfo-p0000.html"},
         false,
         3,
         {},
         {{""}, {""}},
         3,
         false},
        {"a failing page costs only that page",
         {"a.html", "b.html", "c.html"},
         true,
         0,
         {{"/photos/b.html", 1}},
         {{"/photos/a.html"}, {"/photos/b.html", true}, {"/photos/c.html"}, {kIndex}, {""}},
         4,
         false},
        {"a failing index keeps the slideshow running and is tried again on every tick",
         {"a.html"},
         true,
         0,
         {{kIndex, 2}},
         {{"/photos/a.html"}, {kIndex, true}, {kIndex, true}, {kIndex}, {""}},
         4,
         false},
        {"the position stops at the largest value instead of overflowing",
         {"a.html"},
         true,
         kMax - 1,
         {{kIndex, 2}},
         {{kIndex, true}, {kIndex, true}, {kIndex}, {""}},
         kMax,
         false},
        {"a position below the table shows the index",
         {"a.html"},
         true,
         -5,
         {},
         {{kIndex}, {""}},
         -4,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlideshowState state;
        state.Pages = c.pages;
        state.Position = c.position;
        // A case with started false never calls StartSlideshow, so every step must leave the state
        // untouched.
        if (c.started) StartSlideshow(state);
        test::FakeBrowser browser;
        browser.Failures = c.failures;
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            SCOPED_TRACE("tick " + std::to_string(i + 1));
            // The navigation count is taken before the step so that each tick can be shown to add
            // exactly one path or none.
            const std::size_t before = browser.Navigations.size();
            const std::int32_t positionBefore = state.Position;
            if (c.ticks[i].fails) {
                EXPECT_THROW(SlideshowStep(state, browser, kFolder), BrowserError);
                // The position moved before the failure, and only the end's success stops.
                EXPECT_TRUE(state.Active);
                // The move happens even on failure but saturates at the top: for example, from
                // kMax - 1 a failure gives kMax, and a second failure leaves it at kMax.
                EXPECT_EQ(state.Position, positionBefore == kMax ? kMax : positionBefore + 1);
            } else {
                SlideshowStep(state, browser, kFolder);
            }
            if (c.ticks[i].navigation.empty()) {
                EXPECT_EQ(browser.Navigations.size(), before);
            } else {
                ASSERT_EQ(browser.Navigations.size(), before + 1);
                EXPECT_EQ(browser.Navigations.back(), c.ticks[i].navigation);
            }
        }
        EXPECT_EQ(state.Position, c.finalPosition);
        EXPECT_EQ(state.Active, c.finalActive);
        // Stepping never changes the page table it reads from.
        EXPECT_EQ(state.Pages, c.pages);
    }
}

TEST(SlideshowStep, ABrowserThatDoesNotAnswerEndsTheSlideshow) {
    // Whether it hangs on a photo page or on the index, the show ends there: later ticks do not
    // wait for it again.
    for (const std::string& silent : {std::string("/photos/a.html"), kIndex}) {
        SCOPED_TRACE(silent);
        SlideshowState state;
        state.Pages = {"a.html"};
        // Position 1 with one page is past the table, so the first step goes to the index instead
        // of a.html.
        state.Position = silent == kIndex ? 1 : 0;
        StartSlideshow(state);
        test::FakeBrowser browser;
        browser.Silences[silent] = 1;
        EXPECT_THROW(SlideshowStep(state, browser, kFolder), BrowserNotAnswering);
        EXPECT_FALSE(state.Active);
        // The position still moved past the silent target: 0 to 1 for the page, 1 to 2 for the
        // index.
        EXPECT_EQ(state.Position, silent == kIndex ? 2 : 1);
        // The show is inactive now, so this step adds no second navigation to the silent path.
        SlideshowStep(state, browser, kFolder);
        EXPECT_EQ(browser.Navigations, std::vector<std::string>{silent});

        // A new start goes on from there.
        StartSlideshow(state);
        // Position is now past the single page, so the restarted show goes straight to the index,
        // whose silence was used up, and that success ends it.
        SlideshowStep(state, browser, kFolder);
        EXPECT_EQ(browser.Navigations.back(), kIndex);
        EXPECT_FALSE(state.Active) << "the index shown ends it";
    }
}

TEST(SlideshowStep, RunDuringTheSlideshowRestartsItAtTheFirstPageOfTheNewRun) {
    SlideshowState state;
    state.Pages = {"a.html", "b.html", "c.html"};
    StartSlideshow(state);
    test::FakeBrowser browser;
    SlideshowStep(state, browser, "/old/");
    SlideshowStep(state, browser, "/old/");
    // A new run in another folder: the table is replaced and the position reset; the slideshow
    // keeps running.
    state.Pages = {"x.html", "y.html"};
    // Replacing the table and resetting Position without a new start keeps Active, so the next
    // steps go on in the new folder from x.html.
    state.Position = 0;
    // Four steps: x.html, y.html, the index (which ends the show), and one step that does nothing.
    for (int i = 0; i < 4; ++i) SlideshowStep(state, browser, "/new/");
    EXPECT_EQ(browser.Navigations,
              (std::vector<std::string>{"/old/a.html", "/old/b.html", "/new/x.html", "/new/y.html",
                                        "/new/index.html"}));
    EXPECT_FALSE(state.Active);
}

TEST(StartSlideshow, OnlyMarksTheSlideshowActive) {
    SlideshowState state;
    state.Pages = {"a.html"};
    state.Position = 7;
    StartSlideshow(state);
    EXPECT_TRUE(state.Active);
    EXPECT_EQ(state.Position, 7);
    // A second start is harmless: Active stays true and the position stays at 7.
    StartSlideshow(state);
    EXPECT_TRUE(state.Active);
    EXPECT_EQ(state.Position, 7);
}

TEST(SlideshowStep, OnlyTheFirstPageOfAShowBringsTheWindowToTheFront) {
    // Each row: the pages of the run. Of the pages its show navigates to, only the first comes
    // to the front.
    const struct {
        const char* name;
        std::vector<std::string> pages;
    } rows[] = {
        {"three pages", {"p0.html", "p1.html", "p2.html"}},
        {"no page: the index comes to the front", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SlideshowState state;
        state.Pages = row.pages;
        StartSlideshow(state);
        test::FakeBrowser browser;
        while (state.Active) SlideshowStep(state, browser, kFolder);
        ASSERT_EQ(browser.Navigations.size(), row.pages.size() + 1);
        // Only the first navigation of the show appears in Fronts; with no pages, that first
        // navigation is the index.
        EXPECT_EQ(browser.Fronts, (std::vector<std::string>{browser.Navigations.front()}));
    }

    // A failed first page does not come to the front, and the next one does not either: the
    // user may have gone to another window by then.
    SlideshowState state;
    state.Pages = {"p0.html", "p1.html"};
    StartSlideshow(state);
    test::FakeBrowser browser;
    browser.Failures["/photos/p0.html"] = 1;
    // The first page fails, so nothing is brought forward, and the step that follows does not
    // bring p1.html forward either.
    EXPECT_THROW(SlideshowStep(state, browser, kFolder), BrowserError);
    SlideshowStep(state, browser, kFolder);
    EXPECT_TRUE(browser.Fronts.empty());
}

}  // namespace
}  // namespace zenfo
