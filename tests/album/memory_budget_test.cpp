// The run-wide memory budget: what it admits, keeps waiting, refuses and gets back.
#include "album/run/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zenfo {
namespace {

using Answer = MemoryBudget::Answer;

// One step of a scenario and what the budget holds after it.
struct Step {
    // Which fields a step uses depends on kind, and the helpers below fill the rest. Every step,
    // whatever its kind, is checked against heldAfter.
    enum Kind { Ask, Release, Withdraw, Hold } kind;
    std::size_t pos;      // Ask, Withdraw
    std::uint64_t bytes;  // Ask, Release, Hold
    Answer expected;      // Ask
    std::uint64_t heldAfter;
};

Step AskFor(std::size_t pos, std::uint64_t bytes, Answer expected, std::uint64_t heldAfter) {
    return {Step::Ask, pos, bytes, expected, heldAfter};
}
// Release, Withdraw and Hold never compare an answer, so expected is filled with Admitted only to
// complete the struct.
Step ReleaseOf(std::uint64_t bytes, std::uint64_t heldAfter) {
    return {Step::Release, 0, bytes, Answer::Admitted, heldAfter};
}
Step WithdrawOf(std::size_t pos, std::uint64_t heldAfter) {
    return {Step::Withdraw, pos, 0, Answer::Admitted, heldAfter};
}
Step HoldOf(std::uint64_t bytes, std::uint64_t heldAfter) {
    return {Step::Hold, 0, bytes, Answer::Admitted, heldAfter};
}

// Answers are compared as names so a failure prints words, not enum values. Any answer other than
// Admitted shows as "wait".
const char* Name(Answer a) {
    return a == Answer::Admitted ? "admitted" : "wait";
}

TEST(MemoryBudget, AdmitsWaitsRefusesAndReleases) {
    // Each scenario is a sequence of steps on a budget of 100. In the second scenario, pos 4's 20
    // bytes would fit (70 + 20 = 90), but it waits behind the earlier waiting pos 0. After the
    // release, pos 5 also waits until 0 and 4 have been admitted.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } scenarios[] = {
        {"admitted while the sum stays within the limit, then waits until released",
         {AskFor(0, 60, Answer::Admitted, 60), AskFor(1, 40, Answer::Admitted, 100),
          AskFor(2, 1, Answer::Wait, 100), ReleaseOf(60, 40), AskFor(2, 1, Answer::Admitted, 41)}},
        {"the photo the writer waits for is not overtaken by later photos that would fit",
         {AskFor(3, 70, Answer::Admitted, 70), AskFor(0, 50, Answer::Wait, 70),
          AskFor(4, 20, Answer::Wait, 70), ReleaseOf(70, 0), AskFor(5, 10, Answer::Wait, 0),
          AskFor(0, 50, Answer::Admitted, 50), AskFor(4, 20, Answer::Admitted, 70),
          AskFor(5, 10, Answer::Admitted, 80)}},
        {"of two waiting photos the earlier goes first",
         {AskFor(9, 90, Answer::Admitted, 90), AskFor(2, 30, Answer::Wait, 90),
          AskFor(1, 60, Answer::Wait, 90), ReleaseOf(90, 0), AskFor(2, 30, Answer::Wait, 0),
          AskFor(1, 60, Answer::Admitted, 60), AskFor(2, 30, Answer::Admitted, 90)}},
        {"a photo that stops waiting no longer holds the others back",
         {AskFor(1, 80, Answer::Admitted, 80), AskFor(0, 50, Answer::Wait, 80),
          AskFor(2, 20, Answer::Wait, 80), WithdrawOf(0, 80),
          AskFor(2, 20, Answer::Admitted, 100)}},
        {"memory held without asking (storage kept) counts, also over the limit",
         {HoldOf(120, 120), AskFor(0, 1, Answer::Wait, 120), ReleaseOf(20, 100),
          AskFor(0, 1, Answer::Wait, 100), ReleaseOf(1, 99), AskFor(0, 1, Answer::Admitted, 100)}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A fresh budget for each scenario keeps held bytes from one scenario out of the next.
        MemoryBudget budget(100);
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& s = scenario.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.kind) {
                case Step::Ask:
                    EXPECT_STREQ(Name(budget.Ask(s.pos, s.bytes)), Name(s.expected));
                    break;
                case Step::Release:
                    budget.Release(s.bytes);
                    break;
                case Step::Withdraw:
                    budget.Withdraw(s.pos);
                    break;
                case Step::Hold:
                    budget.Hold(s.bytes);
                    break;
            }
            // Also checked after an Ask answered Wait: a waiting ask adds nothing to what is held
            // (100 stays 100 in the first scenario).
            EXPECT_EQ(budget.Held(), s.heldAfter);
        }
    }
}

// A photo that alone needs more than the limit is refused, with nothing held or the whole limit
// held; the limit itself is not refused. Asking for refused bytes is a fault of the caller.
TEST(MemoryBudget, RefusesOnlyWhatExceedsTheLimitAlone) {
    MemoryBudget budget(100);
    // Refusal compares the bytes with the limit alone: 101 exceeds 100, while exactly 100 does
    // not.
    EXPECT_TRUE(budget.Refuses(101));
    EXPECT_FALSE(budget.Refuses(100));
    EXPECT_EQ(budget.Ask(0, 100), Answer::Admitted);
    EXPECT_FALSE(budget.Refuses(100)) << "what is held does not make a photo refused";
    // Asking for bytes the budget refuses throws instead of answering Wait.
    EXPECT_THROW(budget.Ask(1, 101), std::logic_error);
}

TEST(MemoryBudget, ShortfallIsWhatMustBeReleasedFirst) {
    MemoryBudget budget(100);
    // The shortfall is held plus asked minus the limit, floored at zero: 0 + 130 − 100 = 30.
    EXPECT_EQ(budget.Shortfall(100), 0u);
    EXPECT_EQ(budget.Shortfall(130), 30u);
    budget.Hold(90);
    EXPECT_EQ(budget.Shortfall(10), 0u);
    EXPECT_EQ(budget.Shortfall(25), 15u);
    budget.Hold(30);  // 120: over the limit
    // Held can exceed the limit through Hold: 120 + 5 − 100 = 25.
    EXPECT_EQ(budget.Shortfall(5), 25u);
    // Releasing more than is held (121 against 120) throws.
    EXPECT_THROW(budget.Release(121), std::logic_error);
}

}  // namespace
}  // namespace zenfo
