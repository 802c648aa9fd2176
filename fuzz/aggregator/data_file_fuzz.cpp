// DAData.bin: the loader never crashes or hangs; every series it keeps has a type of 0..5 and its
// points in time order; what it keeps saves and loads again unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "aggregator/AggregationTypes.h"
#include "aggregator/DASerializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Zentra::Analytics;
    SeriesMap series;
    DALoadReport report;
    DASerializer::LoadBytes(std::string_view(reinterpret_cast<const char*>(data), size), series, &report);
    for (const auto& [id, s] : series) {
        if (!IsAggregationType(s.type)) std::abort();
        if (!std::is_sorted(s.points.begin(), s.points.end(),
                            [](const DataPoint& a, const DataPoint& b) { return a.time < b.time; })) {
            std::abort();
        }
    }
    SeriesMap again;
    if (DASerializer::LoadBytes(DASerializer::Serialize(series), again) != 0 || again != series) std::abort();
    return 0;
}
