// The aggregator's two enumerations: how data points are bucketed in time (AG_...) and how much
// history a series keeps (HT_...), with their names as DAConfig.json, the query requests and the
// diagnostics write them. The numbers are stored in memory and in DAData.bin.
//
// Pure functions over constant tables; any thread; nothing fails or throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Zentra::Analytics {

enum AggregationType : std::int32_t {
    AG_NONE = 0,      // every data point kept with its own time
    AG_BYSECOND = 1,  // one point per second
    AG_DAILY = 2,     // one point per local day (from local midnight)
    AG_WEEKLY = 3,    // one point per local week (from local midnight of Sunday)
    AG_MONTHLY = 4,   // one point per local month (from local midnight of day 1)
    AG_TOTAL = 5,     // one running total since the first data point
};

enum HistoryType : std::int32_t {
    HT_BYCOUNT = 0,  // keep at most "history_value" points, the oldest go first
    HT_BYDAYS = 1,   // keep points from "history_value" days before today's local midnight
    HT_FOREVER = 2,  // nothing is trimmed
};

inline constexpr std::int32_t kFirstAggregationType = AG_NONE;
inline constexpr std::int32_t kLastAggregationType = AG_TOTAL;

inline constexpr bool IsAggregationType(std::int64_t type) {
    return type >= kFirstAggregationType && type <= kLastAggregationType;
}

// "AG_DAILY" for 2; "Invalid Aggregate Type" for any number outside 0..5.
const wchar_t* AggregationTypeName(std::int32_t type);
// The number of an exact, case-sensitive AG_ name; nullopt for any other text.
std::optional<std::int32_t> ParseAggregationType(std::wstring_view name);

// "HT_BYDAYS" for 1; "Invalid History Type" for any number outside 0..2.
const wchar_t* HistoryTypeName(std::int32_t type);
std::optional<std::int32_t> ParseHistoryType(std::wstring_view name);

}  // namespace Zentra::Analytics
