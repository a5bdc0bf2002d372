// Browser calls on the worker's thread: the caller never waits, calls keep their order, errors
// come back to the one who asked, and ending the worker waits only for the call in progress.
#include "presentation/browser_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_browser.h"

namespace zenfo {
namespace {

using namespace std::chrono_literals;

// A gate the first call waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool reached = false;
    // Runs on the worker: sets reached before it blocks, so the test knows the worker is busy
    // before it posts more calls.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void WaitReached() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(BrowserWorker, CallsRunInOrderOnTheirOwnThreadAndErrorsComeBack) {
    test::FakeBrowser browser;
    // One navigation to "/b" fails with a BrowserError and one to "/c" finds the browser silent.
    // The silent "/c" call is the one posted with an empty callback, so its error reaches no one,
    // and the later "/c" succeeds.
    browser.Failures["/b"] = 1;
    browser.Silences["/c"] = 1;
    Gate gate;
    std::mutex mutex;
    std::vector<std::string> outcomes;
    std::promise<void> finished;
    const std::thread::id caller = std::this_thread::get_id();
    {
        BrowserWorker worker(browser);
        const auto report = [&](const std::string& name, bool last) {
            // Each callback records the call's name and outcome, plus a marker that the expected
            // list never contains if it ran on the test's own thread. The call flagged last also
            // fulfils the promise the test waits on.
            return [&, name, last](std::exception_ptr error) {
                std::string outcome = name + ":";
                try {
                    if (error) std::rethrow_exception(error);
                    outcome += "ok";
                } catch (const BrowserNotAnswering& e) {
                    outcome += std::string("silent ") + e.what();
                } catch (const BrowserError& e) {
                    outcome += e.what();
                }
                if (std::this_thread::get_id() == caller) outcome += " (caller's thread)";
                std::lock_guard<std::mutex> lock(mutex);
                outcomes.push_back(outcome);
                if (last) finished.set_value();
            };
        };
        worker.Post(
            [&](Browser& b) {
                gate.Wait();
                b.Navigate("/a");
            },
            report("a", false));
        // The caller goes on while the first call is held.
        gate.WaitReached();
        const auto start = std::chrono::steady_clock::now();
        worker.Post([](Browser& b) { b.Navigate("/b"); }, report("b", false));
        // No callback here: the expected outcomes show that this call's failure is reported
        // nowhere.
        worker.Post([](Browser& b) { b.Navigate("/c"); }, {});
        worker.Post([](Browser& b) { b.Navigate("/c"); }, report("c", true));
        // All three posts return within a second although the worker is still held at the gate, so
        // Post does not wait for a call to run.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        gate.Open();
        // Waits for the last callback before the worker is destroyed at the closing brace, so
        // every outcome has been recorded by then.
        ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(browser.Navigations, (std::vector<std::string>{"/a", "/b", "/c", "/c"}));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"a:ok", "b:ブラウザが応答しません", "c:ok"}));
}

TEST(BrowserWorker, EndingWaitsForTheCallInProgressAndDropsTheRest) {
    test::FakeBrowser browser;
    Gate gate;
    int told = 0;
    // Declared outside the worker's block so that it can still be joined after the worker's
    // destructor. That destructor blocks until this thread opens the gate.
    std::thread opener;
    {
        BrowserWorker worker(browser);
        worker.Post(
            [&](Browser& b) {
                gate.Wait();
                b.Navigate("/held");
            },
            [&](std::exception_ptr) { ++told; });
        gate.WaitReached();
        worker.Post([](Browser& b) { b.Navigate("/queued"); }, [&](std::exception_ptr) { ++told; });
        // Opens the gate only after the block has been left. By then the worker's destructor is
        // already waiting on the held call. The queued "/queued" call then never runs, and its
        // callback is never called.
        opener = std::thread([&] {
            std::this_thread::sleep_for(200ms);
            gate.Open();
        });
    }
    opener.join();
    EXPECT_EQ(browser.Navigations, std::vector<std::string>{"/held"});
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace zenfo
