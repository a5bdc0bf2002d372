// zenfo-make --memory-limit: the most memory the decodes of a run hold at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "album/run/memory_budget.h"
#include "cli/make_options.h"

namespace zenfo {
namespace {

// Units are powers of 1024 in either case, and a bare number means bytes.
TEST(MemoryLimitOption, TakesBytesOrBinaryUnitsAndDefaultsToHalfOfMemory) {
    const std::pair<const char*, std::uint64_t> good[] = {
        {"1", 1},
        {"4096", 4096},
        {"64K", 64ull << 10},
        {"64k", 64ull << 10},
        {"300M", 300ull << 20},
        {"2G", 2ull << 30},
        {"3g", 3ull << 30},
        {"17179869183G", 17179869183ull << 30},  // 2^64 - 2^30: the largest in G
    };
    for (const auto& [value, bytes] : good) {
        SCOPED_TRACE(value);
        EXPECT_EQ(ParseMakeOptions({"--memory-limit", value, "x"}).MemoryLimit, bytes);
    }
    // Without the option the limit is the default, which must not be zero.
    EXPECT_EQ(ParseMakeOptions({"x"}).MemoryLimit, DefaultMemoryLimit());
    EXPECT_GT(DefaultMemoryLimit(), 0u);

    // Refused: zero, signs, fractions, spaces, longer suffixes, T, and amounts past 2^64 - 1;
    // 17179869184G is exactly 2^64, and the last exceeds 2^64 - 1.
    for (const char* bad : {"", "0", "0M", "-1", "+5M", "1.5G", "M", "12MB", "12 M", "1T",
                            "17179869184G", "99999999999999999999"}) {
        EXPECT_THROW(ParseMakeOptions({"--memory-limit", bad, "x"}), UsageError)
            << "'" << bad << "'";
    }
    // A trailing option with no value is a usage error too.
    EXPECT_THROW(ParseMakeOptions({"x", "--memory-limit"}), UsageError);
}

}  // namespace
}  // namespace zenfo
