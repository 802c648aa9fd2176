/*
 * Converts between the aggregation and history type numbers and their text names through constant
 * tables indexed by the enum value, so each table's order must match the enum numbering.
 */
#include "aggregator/AggregationTypes.h"

#include <array>

namespace Zentra::Analytics {
namespace {

constexpr std::array<const wchar_t*, 6> kAggregationNames{L"AG_NONE",   L"AG_BYSECOND", L"AG_DAILY",
                                                          L"AG_WEEKLY", L"AG_MONTHLY",  L"AG_TOTAL"};
constexpr std::array<const wchar_t*, 3> kHistoryNames{L"HT_BYCOUNT", L"HT_BYDAYS", L"HT_FOREVER"};

// A linear search returns the position of an exact match, so "AG_WEEKLY" gives 3; any difference
// in case or spacing gives nullopt.
template <std::size_t N>
std::optional<std::int32_t> Find(const std::array<const wchar_t*, N>& names, std::wstring_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) return static_cast<std::int32_t>(i);
    }
    return std::nullopt;
}

}  // namespace

const wchar_t* AggregationTypeName(std::int32_t type) {
    // The range check guards the table index, so 6 or -1 gives the fallback text.
    return IsAggregationType(type) ? kAggregationNames[static_cast<std::size_t>(type)] : L"Invalid Aggregate Type";
}

std::optional<std::int32_t> ParseAggregationType(std::wstring_view name) { return Find(kAggregationNames, name); }

const wchar_t* HistoryTypeName(std::int32_t type) {
    return type >= HT_BYCOUNT && type <= HT_FOREVER ? kHistoryNames[static_cast<std::size_t>(type)]
                                                    : L"Invalid History Type";
}

std::optional<std::int32_t> ParseHistoryType(std::wstring_view name) { return Find(kHistoryNames, name); }

}  // namespace Zentra::Analytics
