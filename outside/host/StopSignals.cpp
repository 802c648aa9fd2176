/*
 * Implements the synchronous stop-signal wait. The constructor and AllowImmediateExit block or
 * unblock, in the calling thread, the SIGINT/SIGTERM set that StopSet builds. WaitUntil accepts a
 * pending signal from that set with sigwaitinfo or sigtimedwait, retrying until the deadline.
 */
#include "outside/host/StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace Plinth {
namespace {

// Each caller builds the set afresh, so blocking, waiting and unblocking all use exactly the same
// two signals.
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

CStopSignals::CStopSignals() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool CStopSignals::WaitUntil(std::optional<Clock::time_point> deadline) {
    const sigset_t set = StopSet();
    for (;;) {
        int signal = -1;
        if (!deadline) {
            signal = sigwaitinfo(&set, nullptr);
        } else {
            // The remaining time is recomputed on each pass, so a wait cut short by EINTR resumes
            // with only what is left; with 1.5 s left, tv_sec is 1 and tv_nsec is 500000000.
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec timeout{};
            timeout.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
            signal = sigtimedwait(&set, nullptr, &timeout);
        }
        if (signal > 0) {
            received_ = signal;
            return true;
        }
        // EINTR (another signal, e.g. a stop of the process under a debugger) or EAGAIN (time-out):
        // the loop checks the deadline again.
        if (errno != EINTR && errno != EAGAIN) return false;
    }
}

void CStopSignals::AllowImmediateExit() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace Plinth
