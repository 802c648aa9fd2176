// IDAMessageHandler: the aggregator's query API as its owners see it: bus messages in
// (OnMessage, on bus threads) and event records in (ProcessData, on the script thread).
//
// Statuses are 32-bit MODULE_STATUS-style codes (0 success). Nothing throws.
#pragma once

#include <cstdint>

#include "aggregator/IAggregator.h"
#include "hostbinding/Message.h"

namespace Zentra::Analytics {

class IDAMessageHandler {
public:
    // Answers one "Data_Aggregator" request message; the status of publishing the reply.
    virtual std::uint32_t OnMessage(const MessagePtr& message) = 0;
    // 0 when the aggregator took the record, 0x80000002 when it refused it.
    virtual std::uint32_t ProcessData(const AggregatorRecord& record) = 0;
    virtual ~IDAMessageHandler() = default;
};

}  // namespace Zentra::Analytics
