#include "presentation/browser.h"

#include <filesystem>

namespace zenfo {

Browser::~Browser() = default;

void Browser::BringToFront() {}

void OpenInBrowser(Browser& browser, const std::string& path) {
    browser.Navigate(path);
}

void OpenIndexPage(Browser& browser, const std::string& photoFolder) {
    OpenInBrowser(browser, photoFolder + "index.html");
    OpenInBrowser(browser, photoFolder + "index.html");
    // The user asked for the album: it must not open behind the window that made it.
    browser.BringToFront();
}

std::string FileUrl(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        // A relative path is joined to the current folder before it is encoded.
        absolute = std::filesystem::absolute(std::filesystem::path(path)).string();
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // Each escaped byte becomes '%' and two upper-case hex digits, high half first: a
            // space (0x20) gives "%20" and byte 0xE3 gives "%E3".
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

}  // namespace zenfo
