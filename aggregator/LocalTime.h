// Local-time arithmetic of the aggregator: where the day, week and month buckets of a time start,
// where a "last x buckets" range starts, and how times are written in diagnostics.
//
// Times are seconds since 1970-01-01 UTC. Buckets follow the machine's time zone and daylight-saving
// rules through the C library (localtime_r and mktime; the TZ variable is honoured and read again
// on every call): a bucket start is the time converted to local broken-down time, with hour, minute
// and second set to 0 (and the day of month as the bucket requires), daylight saving left for the
// system to decide, converted back. A time the C library cannot convert (beyond its calendar range)
// is its own bucket start.
//
// Pure functions of their arguments and the time-zone setting; any thread; nothing throws.
#pragma once

#include <cstdint>
#include <string>

namespace Zentra::Analytics {

// AG_DAILY: local midnight of t's day; AG_WEEKLY: local midnight of the Sunday that begins t's
// week; AG_MONTHLY: local midnight of day 1 of t's month; any other type: t.
std::int64_t BucketStart(std::int64_t t, std::int32_t type);

// The local midnight that begins t's day (t when it cannot be converted).
std::int64_t LocalMidnight(std::int64_t t);

// The start of the range covering the last x buckets of `type`, the bucket holding now - 1
// included: AG_BYSECOND now - x; AG_DAILY x - 1 local days before that bucket; AG_WEEKLY x - 1
// weeks before; AG_MONTHLY x - 1 months before; any other type now. Callers keep x in 1..1000.
std::int64_t RangeStartForLast(std::int32_t type, std::int64_t now, std::int64_t x);

// "[1700000000s] 2023-11-14 (22:13:20)": the seconds and the local date and time ("%F (%T)").
std::wstring DescribeTime(std::int64_t t);

// t written with strftime's `format` in local time; "" when t cannot be converted.
std::string FormatLocalTime(std::int64_t t, const char* format);

}  // namespace Zentra::Analytics
