// IAggregator: what the query API and the data aggregator transport ask of the aggregator.
//
// Statuses are 32-bit: 0 success, a negative number (top bit set) for a failure (see
// AggregatorStatus.h). Implementations serialise their callers themselves; any thread may call.
// Nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "aggregator/DataSeries.h"

namespace Zentra::Analytics {

// One event record: field name -> field text.
using AggregatorRecord = std::unordered_map<std::wstring, std::wstring>;

class IAggregator {
public:
    // Matches the record against the configuration and adds its data points; false when the
    // aggregator does not work (no configuration) or the record is refused.
    virtual bool ProcessNewData(const AggregatorRecord& record) = 0;
    // Inserts the points of series `id` read as `type` over [start, end) (or, with end 0, the last
    // `start` buckets or points) into `result`, with zero points for empty buckets when asked.
    virtual std::int32_t QueryData(QueryResult& result, std::int32_t id, std::int32_t type, std::int64_t start,
                                   std::int64_t end, bool zeroFilling) = 0;
    // Appends the id of every series that holds data, ascending.
    virtual std::int32_t QueryAvailable(std::vector<std::int32_t>& ids) = 0;
    virtual ~IAggregator() = default;
};

}  // namespace Zentra::Analytics
