// PerfTimer: measures one span on the high-resolution clock and logs it once, at level 1, as
// "M12NPerfTimer|<label>|<start ns>|<stop ns>|<difference ns>". stop() logs the first time only;
// the destructor calls it. Owned by one scope; one thread.
#pragma once

#include <cstdint>
#include <string>

namespace Zentra::internal {

class PerfTimer {
public:
    explicit PerfTimer(std::wstring label);
    ~PerfTimer();
    PerfTimer(const PerfTimer&) = delete;
    PerfTimer& operator=(const PerfTimer&) = delete;

    void stop();

private:
    static std::int64_t Now();

    std::wstring label_;
    std::int64_t start_;
    bool stopped_ = false;
};

}  // namespace Zentra::internal
