// StopSignals: SIGINT and SIGTERM taken synchronously, without a signal handler.
//
// The constructor blocks both signals in the calling thread; construct it first thing in main,
// before any thread exists, so every thread started later (the module's, the bus library's)
// inherits the mask and a stop signal stays pending until WaitUntil accepts it (sigtimedwait). No
// code runs in signal context. After a stop signal has been accepted, AllowImmediateExit unblocks
// both in the calling thread: a second signal then ends the process with the default action, for
// a user whose shutdown hangs. Owned by main; only the thread that constructed it calls it.
// Failures of the signal calls are ignored (they cannot fail for these two signals).
#pragma once

#include <chrono>
#include <optional>

namespace Plinth {

class CStopSignals {
public:
    using Clock = std::chrono::steady_clock;

    CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // Waits until a stop signal arrives (true) or `deadline` passes (false); no deadline: waits
    // for the signal. The accepted signal number is then Received().
    bool WaitUntil(std::optional<Clock::time_point> deadline);
    int Received() const { return received_; }

    void AllowImmediateExit();

private:
    int received_ = 0;
};

}  // namespace Plinth
