// MessageBusShimImpl: MessageBusShim over a bus handle and function table that someone else opened
// (borrowed: it neither opens nor closes the handle). It converts strings to UTF-16 and passes the
// engine's two bus callbacks, which turn the bus's arguments into a Message and call the callable
// that the context points to; an exception from that callable answers
// MODULE_STATUS_UNKNOWN_EXCEPTION to the bus. Its destructor cancels the replies still owed to the
// engine's reply handler on this handle.
//
// The constructor throws ModuleException "Invalid message bus handle" or "Invalid message bus
// functions object" for a null argument. Any thread.
#pragma once

#include "hostbinding/MessageBusFunctions.h"
#include "hostbinding/MessageBusShim.h"

namespace Zentra {

class MessageBusShimImpl : public MessageBusShim {
public:
    MessageBusShimImpl(MessageBusHandle handle, const MessageBusFunctions* functions);
    ~MessageBusShimImpl() override;

    MODULE_STATUS publish(const MessagePtr& message) override;
    MODULE_STATUS request(const MessagePtr& message, std::uint64_t requestIndex, void* context,
                          std::chrono::milliseconds timeout) override;
    MODULE_STATUS cancelReplies() override;
    std::uint32_t subscribe(const std::wstring& name, void* context) override;
    std::uint32_t subscribeFilter(const std::wstring& nameRegex, void* context) override;
    MODULE_STATUS unsubscribe(std::uint32_t subscriptionId) override;

    // The engine's callbacks as the bus sees them.
    static std::uint32_t EngineMessageHandler(void* context, const MessageHeader* header, const char16_t* name,
                                              const char16_t* sender, const char16_t* payload);
    static std::uint32_t EngineReplyHandler(void* context, std::uint64_t requestIndex, const MessageHeader* header,
                                            const char16_t* name, const char16_t* sender, const char16_t* payload,
                                            std::uint32_t status);
    // A request time-out as the bus takes it: negative -> 0, beyond 32 bits -> kMessageBusInfinite.
    static std::uint32_t BusTimeout(std::chrono::milliseconds timeout);

private:
    MessageBusHandle handle_;
    const MessageBusFunctions* functions_;
};

}  // namespace Zentra
