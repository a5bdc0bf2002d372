// zenfo-make: makes the album of one folder without a window, then optionally shows it.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/display_size.h"
#include "presentation/browser.h"
#include "presentation/slideshow.h"

namespace zenfo {

// What zenfo-make shows the album with after the run (--after open or slideshow).
struct AlbumShow {
    // Makes the browser window for a screen of this size; called once the album is made, and
    // only when it is to be shown.
    std::function<std::unique_ptr<Browser>(const DisplaySize& screen)> MakeBrowser;
    // What the slideshow waits with between its pages.
    SlideshowClock& Clock;
};

// Runs zenfo-make with the arguments after the program name; progress and errors go to err.
// Returns the exit status: 0 done, 1 the run (or the browser) failed, 2 bad usage. The album is
// shown in a Chromium window as large as the display, the slideshow's pages 5 seconds apart.
int RunZenfoMake(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The same, the album shown with show.
int RunZenfoMake(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const AlbumShow& show);

}  // namespace zenfo
