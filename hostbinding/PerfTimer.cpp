/*
 * Measures one span on std::chrono::steady_clock, in nanoseconds, and logs start, end and
 * difference once, from either stop or the destructor.
 */
#include "hostbinding/PerfTimer.h"

#include <chrono>

#include "support/logging/Log.h"

namespace Zentra::internal {

PerfTimer::PerfTimer(std::wstring label) : label_(std::move(label)), start_(Now()) {}

PerfTimer::~PerfTimer() { stop(); }

std::int64_t PerfTimer::Now() {
    // The count is since the steady clock's epoch, not wall-clock time, so only differences
    // between values are meaningful.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PerfTimer::stop() {
    // This guard makes stop idempotent, so an explicit stop followed by the destructor logs once.
    if (stopped_) return;
    stopped_ = true;
    const std::int64_t end = Now();
    LS_LOG_AT(ETWLogging::kLevelNormal, "PerfTimer", "Zentra::internal::PerfTimer::stop",
              L"M12NPerfTimer|%ls|%lld|%lld|%lld", label_, static_cast<long long>(start_), static_cast<long long>(end),
              static_cast<long long>(end - start_));
}

}  // namespace Zentra::internal
