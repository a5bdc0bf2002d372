// The Chromium that tests needing a real browser drive.
#pragma once

#include <string>

namespace zenfo::test {

// The installed Chromium (or Chrome): the first of chromium, chromium-browser and google-chrome
// in /usr/bin or /usr/local/bin, or empty when none is installed (those tests then skip).
std::string InstalledChromium();

}  // namespace zenfo::test
