// MessageBusShim: the client's narrow view of the bus function table, so the table can come from
// the host (MessageBusShimImpl) or from a library the engine loads itself (MessageBusLib), and a
// test can stand in for either.
//
// `context` of subscribe/subscribeFilter points to a MessageCallback, `context` of request to the
// client's ReplyHandlerCallable; both must stay valid until unsubscribe / cancelReplies returns.
// Calls come from any thread; implementations add no locking of their own (the bus is
// thread-safe). Results are MODULE_STATUS codes, or subscription id 0 for a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "hostbinding/Message.h"
#include "hostbinding/ModuleStatus.h"

namespace Zentra {

using MessageCallback = std::function<std::uint32_t(MessagePtr)>;
// (request index, reply message or empty, bus status) -> status for the bus.
using ReplyHandlerCallable = std::function<std::uint32_t(std::uint64_t, MessagePtr, std::uint32_t)>;

class MessageBusShim {
public:
    virtual MODULE_STATUS publish(const MessagePtr& message) = 0;
    virtual MODULE_STATUS request(const MessagePtr& message, std::uint64_t requestIndex, void* context,
                                  std::chrono::milliseconds timeout) = 0;
    virtual MODULE_STATUS cancelReplies() = 0;
    virtual std::uint32_t subscribe(const std::wstring& name, void* context) = 0;
    virtual std::uint32_t subscribeFilter(const std::wstring& nameRegex, void* context) = 0;
    virtual MODULE_STATUS unsubscribe(std::uint32_t subscriptionId) = 0;
    virtual ~MessageBusShim() = default;
};

}  // namespace Zentra
