// Text as zenfo-make prints it to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace zenfo {

// text with everything that could drive a terminal written as a visible escape, so that a file
// name cannot retitle the terminal, hide or rewrite what follows, or break a line: "\" becomes
// "\\", a control byte (0x00-0x1F, 0x7F) or a byte that is not part of well-formed UTF-8 becomes
// "\xNN" (two lower-case hex digits, e.g. "\x1b" for ESC), and a C1 control character (U+0080 to
// U+009F) becomes "\uNNNN" (e.g. "\u009b"). Everything else stands as it is.
std::string TerminalText(std::string_view text);

}  // namespace zenfo
