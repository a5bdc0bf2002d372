// The slideshow: one photo page per timer tick in the browser window, then the index page.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "album/run/slideshow_state.h"
#include "presentation/browser.h"

namespace zenfo {

// Marks the slideshow as running and does nothing else; the next step shows the next page.
void StartSlideshow(SlideshowState& state);

// The page one tick shows.
struct SlideshowPage {
    std::string Path;    // photoFolder + the page's file name
    bool Index = false;  // the index page, which ends the slideshow once shown
    // The first page of a show (the run's first page, or its index when it made none): it brings
    // the browser window to the front. Later pages leave the focus where the user put it.
    bool Front = false;
};

// How the navigation of a tick ended.
enum class NavigationOutcome {
    kShown,
    kFailed,    // any failure but the one below
    kNoAnswer,  // the browser did not answer in time (BrowserNotAnswering)
};

// The outcome that the error of a navigation (null: none) stands for.
NavigationOutcome OutcomeOf(const std::exception_ptr& error);

// The first half of a tick, for callers that navigate elsewhere (on another thread): nothing
// unless the slideshow is running; otherwise advances the position and names the page: the entry
// at the new position, or, when that entry is empty, the index. The position stops at the
// largest 32-bit value instead of overflowing; every entry there is empty.
std::optional<SlideshowPage> NextSlideshowPage(SlideshowState& state,
                                               const std::string& photoFolder);

// The second half, once the navigation to page has returned. The index shown ends the slideshow.
// A failed page is not retried (the position has already moved on) and a failed index is tried
// again on the next tick. A browser that did not answer ends the slideshow: it is busy with
// something the user must settle (a page asking a question, a stopped process), and every further
// tick would wait its whole bound and fail the same way.
void FinishSlideshowPage(SlideshowState& state, const SlideshowPage& page,
                         NavigationOutcome outcome);

// The navigation of a tick: shows page, and brings the window to the front when page says so.
void ShowSlideshowPage(Browser& browser, const SlideshowPage& page);

// One whole timer tick: NextSlideshowPage, ShowSlideshowPage, FinishSlideshowPage. A failed
// navigation's error leaves after the state has been settled.
void SlideshowStep(SlideshowState& state, Browser& browser, const std::string& photoFolder);

// The time from one page of a slideshow to the next.
inline constexpr std::chrono::seconds kSlideshowInterval{5};

// What a slideshow that paces itself (zenfo-make's) waits with between its steps: the program's
// clock sleeps, a test's only records. The window's slideshow is paced by its timer instead.
class SlideshowClock {
  public:
    virtual ~SlideshowClock() = default;
    // Returns once interval has passed.
    virtual void Wait(std::chrono::milliseconds interval) = 0;
};

// The clock that sleeps the calling thread.
class SleepingClock : public SlideshowClock {
  public:
    void Wait(std::chrono::milliseconds interval) override;
};

}  // namespace zenfo
