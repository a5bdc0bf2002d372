// The user's way to stop a run: SIGINT (Ctrl-C), SIGTERM and SIGHUP (a desktop's logout), or the
// window closed. While a SignalInterruption lives, these signals do not end the program at once:
// they set a flag that the run looks at between photos, so that it stops and removes the files it
// was making, leaving the album as it was. When the object goes, a signal that came is raised
// again with the disposition the program had before, so the program ends by it as it would have.
#pragma once

#include <atomic>
#include <csignal>

namespace zenfo {

class SignalInterruption {
  public:
    // One at a time in a process. A signal the program ignores (as under nohup) stays ignored.
    SignalInterruption();
    ~SignalInterruption();
    SignalInterruption(const SignalInterruption&) = delete;
    SignalInterruption& operator=(const SignalInterruption&) = delete;

    // Set once the run is to stop; pass it as the run's RunContext::Interrupt.
    const std::atomic<bool>* Flag() const;
    // Asks the run to stop without a signal (the window closed).
    void Request();
    // The signal that came, or 0.
    int Signal() const;

  private:
    struct sigaction previous_[3];
    bool installed_[3] = {};
};

}  // namespace zenfo
