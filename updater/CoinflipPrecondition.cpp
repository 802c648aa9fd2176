/*
 * Evaluates the CF precondition. It reads Value and the comparison, parses Value as a 64-bit
 * integer, then draws a 32-bit number. The number comes from the given source, from getrandom by
 * default, or from the C library's generator when the source fails. The result is MOD or
 * PERCENTAGE applied to that draw.
 */
#include "updater/CoinflipPrecondition.h"

#include <sys/random.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "updater/Conversions.h"
#include "updater/Preconditions.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {

bool SystemRandom(std::uint32_t& value) {
    // True only when getrandom filled all four bytes.
    return ::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value);
}

CCoinflipPrecondition::CCoinflipPrecondition(RandomSource random)
    : random_(random ? std::move(random) : RandomSource(&SystemRandom)) {}

std::uint32_t CCoinflipPrecondition::Draw() {
    std::uint32_t value = 0;
    if (random_(value)) return value;
    static std::once_flag seeded;
    // The generator is seeded once per process, for every instance. Its draws reach only RAND_MAX.
    std::call_once(seeded, [] {
        timespec boot{};
        clock_gettime(CLOCK_BOOTTIME, &boot);
        const auto ticks = static_cast<unsigned>(boot.tv_sec * 1000 + boot.tv_nsec / 1000000);
        std::srand(ticks * static_cast<unsigned>(std::time(nullptr)));
    });
    return static_cast<std::uint32_t>(std::rand());
}

bool CCoinflipPrecondition::IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) {
    PreconditionArguments a;
    if (!ReadPreconditionArguments(attributes, manager, false, a)) return false;
    std::int64_t value = 0;
    switch (ParseInt64Prefix(a.value, value)) {
    case Int64Parse::NoDigits:
        UPD_LOG(kUpdaterLevelFailure, L"Unable to convert %s to integers", a.value);
        return false;
    case Int64Parse::OutOfRange:
        UPD_LOG(kUpdaterLevelFailure, L"Unable to convert %s to integers, out of range", a.value);
        return false;
    case Int64Parse::Ok:
        break;
    }
    // Held as int64, so the modulo of the unsigned draw is never negative. For example, MOD with
    // Value 4 and r 12 holds. PERCENTAGE with Value 30 and r 1234 compares 30 with 35 and fails;
    // Value 100 always holds and Value 0 never does.
    const std::int64_t r = Draw();
    if (a.compare == L"MOD") return value != 0 && r % value == 0;
    if (a.compare == L"PERCENTAGE") return value >= r % 100 + 1;
    UPD_LOG(kUpdaterLevelFailure, L"Unknown comparison operator: %s", a.compare);
    return false;
}

}  // namespace NBoot::NXmlUpdater
