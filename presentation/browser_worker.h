// Browser calls on a thread of their own, so that the thread that asks (the window's) never waits
// for the browser's answer.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "presentation/browser.h"

namespace zenfo {

class BrowserWorker {
  public:
    using Call = std::function<void(Browser&)>;
    // Told how a call ended: null, or what it threw. Runs on the worker's thread; it must not
    // throw (what it throws is dropped).
    using Done = std::function<void(std::exception_ptr)>;

    // Makes every call on browser, which must outlive this object.
    explicit BrowserWorker(Browser& browser);
    // Lets the call in progress end (within the browser's own bound) and drops the calls still
    // waiting, without telling anyone.
    ~BrowserWorker();
    BrowserWorker(const BrowserWorker&) = delete;
    BrowserWorker& operator=(const BrowserWorker&) = delete;

    // Queues a call; calls run one at a time, in the order given. done may be empty.
    void Post(Call call, Done done);

  private:
    void Loop();

    Browser& browser_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Call, Done>> calls_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace zenfo
