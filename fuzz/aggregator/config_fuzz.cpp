// DAConfig.json in any encoding: the loader never crashes, and what it loads is well formed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "aggregator/AggregationTypes.h"
#include "aggregator/AggregatorConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Zentra::Analytics;
    const auto config = CAggregatorConfig::FromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!config.loaded && !config.items.empty()) std::abort();
    for (const auto& [id, item] : config.items) {
        if (!IsAggregationType(item.aggregationType) || item.historyType < HT_BYCOUNT ||
            item.historyType > HT_FOREVER) {
            std::abort();
        }
    }
    return 0;
}
