/*
 * Runs browser calls on a single thread in the order Post queues them. Post appends under the
 * mutex and wakes Loop, which takes one call at a time. The destructor sets stopping_, empties the
 * queue and joins the thread.
 */
#include "presentation/browser_worker.h"

namespace zenfo {

BrowserWorker::BrowserWorker(Browser& browser) : browser_(browser), thread_([this] { Loop(); }) {}

BrowserWorker::~BrowserWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        calls_.clear();
    }
    wake_.notify_one();
    thread_.join();
}

void BrowserWorker::Post(Call call, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(std::move(call), std::move(done));
    }
    wake_.notify_one();
}

void BrowserWorker::Loop() {
    for (;;) {
        std::pair<Call, Done> next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
            // Once stopping_ is set, Loop returns even if calls are still queued.
            if (stopping_) return;
            next = std::move(calls_.front());
            calls_.pop_front();
        }
        std::exception_ptr error;
        try {
            // The call runs outside the lock, so Post never waits for the browser.
            next.first(browser_);
        } catch (...) {
            error = std::current_exception();
        }
        if (next.second) {
            try {
                next.second(error);
            } catch (...) {
            }
        }
    }
}

}  // namespace zenfo
