#include "aggregator/LocalTime.h"

#include <ctime>

#include "aggregator/AggregationTypes.h"

namespace Zentra::Analytics {
namespace {

// localtime_r is not required to look at TZ again; tzset makes every conversion use the current
// setting (mktime does the same on its own).
bool ToLocal(std::int64_t t, std::tm& local) {
    ::tzset();
    const std::time_t value = static_cast<std::time_t>(t);
    return ::localtime_r(&value, &local) != nullptr;
}

std::int64_t FromLocal(std::tm local) {
    local.tm_isdst = -1;  // the system decides whether daylight saving applies
    return static_cast<std::int64_t>(std::mktime(&local));
}

// Local midnight of the day `days` days after t's day, day of month replaced by `dayOfMonth` when
// it is not 0, month moved by `months`.
std::int64_t Midnight(std::int64_t t, int days, int months, int dayOfMonth) {
    std::tm local{};
    if (!ToLocal(t, local)) return t;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_mon += months;
    local.tm_mday = dayOfMonth != 0 ? dayOfMonth : local.tm_mday + days;
    return FromLocal(local);
}

}  // namespace

std::int64_t BucketStart(std::int64_t t, std::int32_t type) {
    switch (type) {
    case AG_DAILY:
        return Midnight(t, 0, 0, 0);
    case AG_WEEKLY: {
        std::tm local{};
        if (!ToLocal(t, local)) return t;
        return Midnight(t, -local.tm_wday, 0, 0);
    }
    case AG_MONTHLY:
        return Midnight(t, 0, 0, 1);
    default:
        return t;
    }
}

std::int64_t LocalMidnight(std::int64_t t) { return Midnight(t, 0, 0, 0); }

std::int64_t RangeStartForLast(std::int32_t type, std::int64_t now, std::int64_t x) {
    const int count = static_cast<int>(x);
    switch (type) {
    case AG_BYSECOND:
        return now - x;
    case AG_DAILY:
        return Midnight(BucketStart(now - 1, type), 1 - count, 0, 0);
    case AG_WEEKLY:
        return Midnight(BucketStart(now - 1, type), 7 - 7 * count, 0, 0);
    case AG_MONTHLY:
        return Midnight(BucketStart(now - 1, type), 0, 1 - count, 1);
    default:
        return now;
    }
}

std::string FormatLocalTime(std::int64_t t, const char* format) {
    std::tm local{};
    if (!ToLocal(t, local)) return {};
    char text[128];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

std::wstring DescribeTime(std::int64_t t) {
    const std::string local = FormatLocalTime(t, "%F (%T)");
    return L"[" + std::to_wstring(t) + L"s] " + std::wstring(local.begin(), local.end());
}

}  // namespace Zentra::Analytics
