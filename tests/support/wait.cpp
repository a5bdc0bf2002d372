/*
 * Polls a condition on the steady clock until it holds or a deadline passes, pausing between asks.
 */
#include "support/wait.h"

#include <thread>

namespace zenfo::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& pause) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        if (pause) {
            pause();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // One last ask after the deadline lets a condition that came true during the final pause
    // count; a zero limit asks exactly once.
    return done();
}

}  // namespace zenfo::test
