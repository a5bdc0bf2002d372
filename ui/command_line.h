// The command line of the window program: a folder or photo to start on, --help, --version.
#pragma once

#include <string>
#include <vector>

#include "cli/message_language.h"

namespace zenfo::ui {

struct WindowCommandLine {
    bool Help = false;
    bool Version = false;
    // The folder or photo named first, as given; empty when none was. Later ones are ignored.
    std::string Start;
    // Bad usage (an unknown option), a one-line message; empty when there is none.
    std::string Error;
};

// Parses the arguments after the program name (Qt's own options already taken out). "--" ends
// the options: what follows is a folder or photo even when it begins with "-".
WindowCommandLine ParseWindowArguments(const std::vector<std::string>& args);

// The text of --help, and the hint after a usage error, in language.
std::string WindowUsage(MessageLanguage language);
std::string WindowUsageHint(MessageLanguage language);

// The path that stands for a folder or photo named at start: absolute (a relative one is taken
// from the current folder), and a folder's ends with "/", so that the folder of the path is the
// named folder itself and a photo's is the photo's folder.
std::string StartPath(const std::string& given);

// The folder the window starts on when none is named: the current folder, ending with "/"; the
// home folder when the current one is gone.
std::string CurrentFolder();

}  // namespace zenfo::ui
