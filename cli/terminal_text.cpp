/*
 * Rewrites text for a terminal one code point at a time, NextCodePoint stepping pos past each one,
 * and copies any code point that needs no escape as its original bytes.
 */
#include "cli/terminal_text.h"

#include <cstdio>

#include "album/pages/text.h"

namespace zenfo {

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = NextCodePoint(text, pos);
        char escape[8];
        if (cp == '\\') {
            out += "\\\\";
        } else if (cp == kNotUtf8 || cp < 0x20 || cp == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x",
                          static_cast<unsigned char>(text[start]));
            out += escape;
        } else if (cp >= 0x80 && cp <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            out += escape;
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace zenfo
