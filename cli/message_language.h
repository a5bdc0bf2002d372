// The language of the programs' own command-line texts (usage, --help): Japanese under a Japanese
// locale, English under any other.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace zenfo {

enum class MessageLanguage { English, Japanese };

// The language that the locale's messages category names: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty, as the C library takes them; Japanese when it begins with "ja".
inline MessageLanguage UserMessageLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        const std::string_view locale(value);
        return locale.substr(0, 2) == "ja" && (locale.size() == 2 || locale[2] == '_' ||
                                               locale[2] == '.' || locale[2] == '@')
                   ? MessageLanguage::Japanese
                   : MessageLanguage::English;
    }
    return MessageLanguage::English;
}

// The line that points a user who gave a bad option to program's usage, in language.
inline std::string UsageHint(const std::string& program, MessageLanguage language) {
    return program + (language == MessageLanguage::Japanese ? " --help で使い方を表示します"
                                                            : " --help shows the usage");
}

}  // namespace zenfo
