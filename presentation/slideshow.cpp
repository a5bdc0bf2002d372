/*
 * Runs the slideshow one tick at a time over a SlideshowState. NextSlideshowPage advances the
 * position and picks the page, ShowSlideshowPage navigates to it, and FinishSlideshowPage decides
 * from the outcome whether the show goes on. SlideshowStep chains the three on one thread, and
 * OutcomeOf turns a navigation error into that outcome.
 */
#include "presentation/slideshow.h"

#include <limits>
#include <thread>

namespace zenfo {

void StartSlideshow(SlideshowState& state) {
    state.Active = true;
}

NavigationOutcome OutcomeOf(const std::exception_ptr& error) {
    if (!error) return NavigationOutcome::kShown;
    try {
        // An exception_ptr can only be told apart by rethrowing it; BrowserNotAnswering must be
        // caught before the catch-all.
        std::rethrow_exception(error);
    } catch (const BrowserNotAnswering&) {
        return NavigationOutcome::kNoAnswer;
    } catch (...) {
        return NavigationOutcome::kFailed;
    }
}

std::optional<SlideshowPage> NextSlideshowPage(SlideshowState& state,
                                               const std::string& photoFolder) {
    if (!state.Active) return std::nullopt;
    // At the 32-bit maximum the position stays put, so each later tick shows the index.
    if (state.Position < std::numeric_limits<std::int32_t>::max()) ++state.Position;
    // The page holds a copy: its navigation must not depend on the table staying untouched.
    const std::string& entry = state.Entry(state.Position);
    // Every run sets the position to 0, so the first step after it shows position 1.
    const bool front = state.Position == 1;
    if (!entry.empty()) return SlideshowPage{photoFolder + entry, false, front};
    return SlideshowPage{photoFolder + "index.html", true, front};
}

void ShowSlideshowPage(Browser& browser, const SlideshowPage& page) {
    OpenInBrowser(browser, page.Path);
    if (page.Front) browser.BringToFront();
}

void FinishSlideshowPage(SlideshowState& state, const SlideshowPage& page,
                         NavigationOutcome outcome) {
    switch (outcome) {
        case NavigationOutcome::kShown:
            // A photo page leaves the show running; only the index ends it.
            if (page.Index) state.Active = false;
            break;
        case NavigationOutcome::kFailed:
            break;
        case NavigationOutcome::kNoAnswer:
            state.Active = false;
            break;
    }
}

void SlideshowStep(SlideshowState& state, Browser& browser, const std::string& photoFolder) {
    const std::optional<SlideshowPage> page = NextSlideshowPage(state, photoFolder);
    if (!page) return;
    try {
        ShowSlideshowPage(browser, *page);
    } catch (...) {
        FinishSlideshowPage(state, *page, OutcomeOf(std::current_exception()));
        // State is settled before rethrowing, so a browser that does not answer still stops the
        // show.
        throw;
    }
    FinishSlideshowPage(state, *page, NavigationOutcome::kShown);
}

void SleepingClock::Wait(std::chrono::milliseconds interval) {
    std::this_thread::sleep_for(interval);
}

}  // namespace zenfo
