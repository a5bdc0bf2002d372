// The command line of zenfo-make.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "album/run/memory_budget.h"
#include "album/settings.h"
#include "cli/message_language.h"

namespace zenfo {

enum class AfterMake { None, Open, Slideshow };

struct MakeOptions {
    AlbumSettings Settings;  // AfterRun is not used; After says what follows the run
    bool ScreenWidthGiven = false;
    AfterMake After = AfterMake::None;
    bool Quiet = false;
    bool UseCache = true;  // reuse and keep copies in the user's cache of copies
    int Jobs = 0;  // worker threads of the run, up to kMaxJobs; 0 until parsed: DefaultJobs()
    // The run's memory limit in bytes (RunContext::MemoryLimit); 0 until parsed:
    // DefaultMemoryLimit().
    std::uint64_t MemoryLimit = 0;
    bool Help = false;
    bool Version = false;
    std::string Target;  // a folder, or a file whose folder is the album's

    bool operator==(const MakeOptions&) const = default;
};

// Bad usage; the message is a one-line hint.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// A size in bytes: a whole number, optionally followed by K, M or G (binary units, either case).
// Throws UsageError naming option (its message in language) for anything else, for 0 and for
// sizes beyond 64 bits.
std::uint64_t ParseByteSize(const std::string& option, const std::string& value,
                            MessageLanguage language = MessageLanguage::English);

// Parses the arguments after the program name. Throws UsageError on bad usage, its message in
// language.
MakeOptions ParseMakeOptions(const std::vector<std::string>& args,
                             MessageLanguage language = MessageLanguage::English);

// The text of --help, and the hint that follows a usage error, in language.
std::string MakeUsage(MessageLanguage language);
std::string MakeUsageHint(MessageLanguage language);

}  // namespace zenfo
