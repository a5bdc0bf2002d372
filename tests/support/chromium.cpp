/*
 * Probes fixed install folders for an executable Chromium-family browser, trying names in order
 * and each name in every folder before the next.
 */
#include "support/chromium.h"

#include <unistd.h>

namespace zenfo::test {

std::string InstalledChromium() {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (::access(path.c_str(), X_OK) == 0) return path;
        }
    }
    return {};
}

}  // namespace zenfo::test
