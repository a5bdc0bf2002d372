// Waiting in tests for something another thread or process does.
#pragma once

#include <chrono>
#include <functional>

namespace zenfo::test {

// Asks done() until it holds or limit has passed, running pause between the questions (by
// default a sleep of 50 ms; a window's test handles its events instead); whether done() holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& pause = {});

}  // namespace zenfo::test
