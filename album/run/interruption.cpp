/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP that records the signal and sets a shared
 * stop flag; the destructor restores the earlier dispositions and raises any caught signal again.
 */
#include "album/run/interruption.h"

namespace zenfo {

namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, so lock-free atomics only.
std::atomic<bool> stopRequested{false};
std::atomic<int> caughtSignal{0};

extern "C" void OnInterrupt(int signal) {
    caughtSignal.store(signal, std::memory_order_relaxed);
    stopRequested.store(true, std::memory_order_relaxed);
}

}  // namespace

SignalInterruption::SignalInterruption() {
    stopRequested.store(false);
    caughtSignal.store(0);
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        // previous_[i] keeps the disposition to restore; a signal already set to SIG_IGN is left
        // ignored, and installed_[i] stays false so the destructor skips it.
        if (::sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
        if (previous_[i].sa_handler == SIG_IGN) continue;
        installed_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

SignalInterruption::~SignalInterruption() {
    for (int i = 0; i < 3; ++i) {
        if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    // Handlers are restored first, so this raise reaches the earlier disposition; exchange reads
    // and clears the record at once.
    const int signal = caughtSignal.exchange(0);
    stopRequested.store(false);
    if (signal != 0) ::raise(signal);
}

const std::atomic<bool>* SignalInterruption::Flag() const {
    return &stopRequested;
}

void SignalInterruption::Request() {
    stopRequested.store(true);
}

int SignalInterruption::Signal() const {
    return caughtSignal.load();
}

}  // namespace zenfo
