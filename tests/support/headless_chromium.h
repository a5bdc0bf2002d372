// The one way tests drive a real Chromium, headless, through the program's own ChromiumBrowser:
// the options that start one, a wait for the page it shows that reads back what a script finds
// there, and a browser of a test's own that ends with every process of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "presentation/browser.h"
#include "presentation/chromium_browser.h"
#include "support/chromium.h"
#include "support/processes.h"
#include "support/wait.h"

namespace zenfo::test {

// The installed Chromium, headless, with its profile folders under profileRoot. Local pages may
// read each other's pixels, so that a canvas can read the images an album page shows.
inline ChromiumOptions HeadlessOptions(const std::string& profileRoot) {
    ChromiumOptions options;
    options.Command = InstalledChromium();
    options.ExtraArgs = {"--headless=new", "--disable-gpu", "--allow-file-access-from-files"};
    options.ProfileRoot = profileRoot;
    // A cold start on a busy machine, under the sanitizers too.
    options.StartTimeoutMs = 30000;
    return options;
}

// What `fields` (members of a JavaScript object, e.g. "title: document.title") find in the album
// page once the page at path has loaded there (with an empty path, any local page), with "href"
// added. Asks again until then or until limit has passed; a page that never loads fails the test
// with what was last found, which is returned.
inline nlohmann::json LoadedPage(ChromiumBrowser& browser, const std::string& fields,
                                 const std::string& path = {},
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // One answer once the page has loaded, rather than one question after another until then.
    const std::string script =
        "new Promise(resolve => { const done = () => resolve(JSON.stringify({"
        "href: location.href, readyState: document.readyState, " +
        fields +
        "})); if (document.readyState === 'complete') done();"
        "else window.addEventListener('load', done); })";
    const nlohmann::json params = {
        {"expression", script}, {"awaitPromise", true}, {"returnByValue", true}};
    const std::string wanted = path.empty() ? "file://" : FileUrl(path);
    nlohmann::json page = nlohmann::json::object();
    std::string trouble;
    const bool loaded = WaitUntil(
        [&] {
            try {
                const nlohmann::json answer = nlohmann::json::parse(
                    browser.Call("Runtime.evaluate", params.dump(), /*onPage=*/true));
                page = nlohmann::json::parse(answer.at("result").at("value").get<std::string>());
                trouble.clear();
                const std::string href = page.at("href");
                return page.at("readyState") == "complete" &&
                       (path.empty() ? href.rfind(wanted, 0) == 0 : href == wanted);
            } catch (const std::exception& e) {
                trouble = e.what();  // no page yet, or the page is changing: ask again
                return false;
            }
        },
        limit);
    if (!loaded) {
        ADD_FAILURE() << "no page loaded at " << wanted << " within " << limit.count()
                      << " ms; last found: " << page.dump() << " " << trouble;
    }
    page.erase("readyState");
    return page;
}

// A headless Chromium of a test's own that opens local pages and reads what scripts find in them.
// Every process of it ends when the object goes.
class HeadlessChromium {
  public:
    explicit HeadlessChromium(const std::string& profileRoot)
        : profileRoot_(profileRoot), browser_(HeadlessOptions(profileRoot)) {}
    ~HeadlessChromium() { EndBrowsers(leaders_, profileRoot_); }
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Shows path and returns what fields find in it once it has loaded (see LoadedPage).
    nlohmann::json Load(const std::string& path, const std::string& fields) {
        browser_.Navigate(path);
        if (const pid_t pid = browser_.ProcessId()) leaders_.insert(pid);
        return LoadedPage(browser_, fields, path);
    }

  private:
    std::string profileRoot_;
    ChromiumBrowser browser_;
    std::set<pid_t> leaders_;
};

}  // namespace zenfo::test
