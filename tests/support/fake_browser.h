// A browser window that records every navigation and fails the ones it is told to: with a plain
// failure, or as a browser that does not answer. Header-only: only the tests that link the
// presentation library include it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "presentation/browser.h"

namespace zenfo::test {

class FakeBrowser : public Browser {
  public:
    FakeBrowser() = default;
    // Records into log (and fronts) instead of Navigations (and Fronts): the browsers a window
    // makes one after another share one list, which outlives them.
    explicit FakeBrowser(std::vector<std::string>& log, std::vector<std::string>* fronts = nullptr)
        : log_(&log), fronts_(fronts) {}

    // Every navigation asked for, failed ones included, in order.
    std::vector<std::string> Navigations;
    // For every time the window was brought to the front, the page it showed then.
    std::vector<std::string> Fronts;
    // path -> how many more navigations to it fail.
    std::map<std::string, int> Failures;
    // path -> how many more navigations to it find the browser not answering.
    std::map<std::string, int> Silences;

    void Navigate(const std::string& localPath) override {
        (log_ != nullptr ? *log_ : Navigations).push_back(localPath);
        if (auto silent = Silences.find(localPath);
            silent != Silences.end() && silent->second > 0) {
            --silent->second;
            throw BrowserNotAnswering();
        }
        auto it = Failures.find(localPath);
        if (it != Failures.end() && it->second > 0) {
            --it->second;
            throw BrowserError("ブラウザが応答しません");
        }
    }

    void BringToFront() override {
        const std::vector<std::string>& log = log_ != nullptr ? *log_ : Navigations;
        (fronts_ != nullptr ? *fronts_ : Fronts).push_back(log.empty() ? "" : log.back());
    }

  private:
    std::vector<std::string>* log_ = nullptr;
    std::vector<std::string>* fronts_ = nullptr;
};

}  // namespace zenfo::test
