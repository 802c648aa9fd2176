// MessageBusFunctions: the binary interface of the host framework's message bus library, the
// table of eight functions its CreateObject(1006000) hands out, and the two callback types the bus
// calls. Strings are NUL-terminated UTF-16. The table is owned by the bus library and stays valid
// while the library is loaded; callbacks run on the bus's own threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostbinding/MessageHeader.h"
#include "hostbinding/ModuleStatus.h"

namespace Zentra {

using MessageBusHandle = void*;

// Object identifier the bus library's CreateObject expects for the function table.
inline constexpr std::uint32_t kMessageBusObjectId = 1006000;
// Request timeout meaning "wait for ever".
inline constexpr std::uint32_t kMessageBusInfinite = 0xFFFFFFFFu;

extern "C" {
// Called for a delivered message; the answer goes back to the bus.
using MessageHandler = std::uint32_t (*)(void* context, const MessageHeader* header, const char16_t* name,
                                         const char16_t* sender, const char16_t* payload);
// Called once per request: status 0 with the reply message, MODULE_STATUS_TIMEOUT when the bus gave
// up waiting, another code when the request failed. Header and strings are null unless status is 0.
using ReplyHandler = std::uint32_t (*)(void* context, std::uint64_t requestIndex, const MessageHeader* header,
                                       const char16_t* name, const char16_t* sender, const char16_t* payload,
                                       std::uint32_t status);
}

struct MessageBusFunctions {
    MODULE_STATUS (*Open)(MessageBusHandle* handle);
    MODULE_STATUS (*Close)(MessageBusHandle handle);
    MODULE_STATUS(*Publish)
    (MessageBusHandle handle, const MessageHeader* header, const char16_t* name, const char16_t* sender,
     const char16_t* payload);
    MODULE_STATUS(*Request)
    (MessageBusHandle handle, std::uint64_t requestIndex, void* context, ReplyHandler handler,
     const MessageHeader* header, const char16_t* name, const char16_t* sender, const char16_t* payload,
     std::uint32_t timeoutMs);
    std::uint32_t (*Subscribe)(MessageBusHandle handle, void* context, MessageHandler handler, const char16_t* name);
    std::uint32_t (*SubscribeFilter)(MessageBusHandle handle, void* context, MessageHandler handler,
                                     const char16_t* nameRegex);
    MODULE_STATUS (*Unsubscribe)(MessageBusHandle handle, std::uint32_t subscriptionId);
    MODULE_STATUS (*CancelReplies)(MessageBusHandle handle, ReplyHandler handler);
};

static_assert(sizeof(MessageBusFunctions) == 64);
static_assert(offsetof(MessageBusFunctions, Request) == 24 && offsetof(MessageBusFunctions, CancelReplies) == 56);

}  // namespace Zentra
