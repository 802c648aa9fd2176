/*
 * Forwards each shim operation to the bus function table on a handle it does not own. Wide strings
 * are converted to UTF-16 temporaries that live only for the duration of the call. It also
 * supplies the two static C callbacks the bus calls back. They rebuild a Message from the raw
 * arguments and call the callable the context points to, returning that callable's status to the
 * bus. Exceptions are caught inside the callbacks so they never cross into the bus library.
 */
#include "hostbinding/MessageBusShimImpl.h"

#include "hostbinding/ModuleException.h"
#include "platform/text/Utf.h"
#include "support/logging/Log.h"

namespace Zentra {
namespace {

constexpr const char* kFile = "MessageBusShimImpl";

// The returned buffer is a temporary; a c_str() pointer taken from it stays valid only until the
// end of the full expression that uses it.
std::u16string U16(const std::wstring& text) { return Lodestar::Text::WideToUtf16(text); }

}  // namespace

MessageBusShimImpl::MessageBusShimImpl(MessageBusHandle handle, const MessageBusFunctions* functions)
    : handle_(handle), functions_(functions) {
    constexpr const char* kFunction = "Zentra::MessageBusShimImpl::MessageBusShimImpl";
    if (handle_ == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Invalid message bus handle. Throwing ModuleException.");
        throw ModuleException("Invalid message bus handle");
    }
    if (functions_ == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Invalid message bus functions object. Throwing ModuleException.");
        throw ModuleException("Invalid message bus functions object");
    }
}

MessageBusShimImpl::~MessageBusShimImpl() {
    try {
        // The same handler pointer that request passes is used here, so the bus can find every
        // reply still owed to it; any exception is swallowed.
        functions_->CancelReplies(handle_, &EngineReplyHandler);
    } catch (...) {
    }
}

// Clamps to the bus's 32-bit range: -5 ms or 0 ms gives 0, 1500 ms gives 1500, and 0xFFFFFFFF ms
// or more gives kMessageBusInfinite.
std::uint32_t MessageBusShimImpl::BusTimeout(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    if (count <= 0) return 0;
    if (count >= static_cast<std::int64_t>(kMessageBusInfinite)) return kMessageBusInfinite;
    return static_cast<std::uint32_t>(count);
}

MODULE_STATUS MessageBusShimImpl::publish(const MessagePtr& message) {
    if (!message) return MODULE_STATUS_INVALID_PARAMETER;
    // The named locals keep the three UTF-16 buffers alive until Publish returns.
    const auto name = U16(message->name()), sender = U16(message->sender()), payload = U16(message->payload());
    return functions_->Publish(handle_, message->header(), name.c_str(), sender.c_str(), payload.c_str());
}

MODULE_STATUS MessageBusShimImpl::request(const MessagePtr& message, std::uint64_t requestIndex, void* context,
                                          std::chrono::milliseconds timeout) {
    if (!message) return MODULE_STATUS_INVALID_PARAMETER;
    const auto name = U16(message->name()), sender = U16(message->sender()), payload = U16(message->payload());
    // The bus later calls EngineReplyHandler once for this index, with this context.
    return functions_->Request(handle_, requestIndex, context, &EngineReplyHandler, message->header(), name.c_str(),
                               sender.c_str(), payload.c_str(), BusTimeout(timeout));
}

MODULE_STATUS MessageBusShimImpl::cancelReplies() { return functions_->CancelReplies(handle_, &EngineReplyHandler); }

std::uint32_t MessageBusShimImpl::subscribe(const std::wstring& name, void* context) {
    return functions_->Subscribe(handle_, context, &EngineMessageHandler, U16(name).c_str());
}

std::uint32_t MessageBusShimImpl::subscribeFilter(const std::wstring& nameRegex, void* context) {
    return functions_->SubscribeFilter(handle_, context, &EngineMessageHandler, U16(nameRegex).c_str());
}

MODULE_STATUS MessageBusShimImpl::unsubscribe(std::uint32_t subscriptionId) {
    return functions_->Unsubscribe(handle_, subscriptionId);
}

// The return value is the answer the bus receives for this delivery.
std::uint32_t MessageBusShimImpl::EngineMessageHandler(void* context, const MessageHeader* header, const char16_t* name,
                                                       const char16_t* sender, const char16_t* payload) {
    // A null context is rejected instead of being dereferenced.
    if (context == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
    try {
        auto message = Message::fromBus(header, name, sender, payload);
        // An empty result from fromBus is reported to the bus as MODULE_STATUS_NO_MEMORY, and the
        // callback is not called.
        if (!message) return MODULE_STATUS_NO_MEMORY;
        return (*static_cast<MessageCallback*>(context))(std::move(message));
    } catch (...) {
        return MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
}

std::uint32_t MessageBusShimImpl::EngineReplyHandler(void* context, std::uint64_t requestIndex,
                                                     const MessageHeader* header, const char16_t* name,
                                                     const char16_t* sender, const char16_t* payload,
                                                     std::uint32_t status) {
    if (context == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
    try {
        MessagePtr message;
        // The header and strings are only filled when status is 0. On a timeout or failure the
        // callable receives an empty message and the bus status explains why.
        if (status == MODULE_STATUS_SUCCESS) message = Message::fromBus(header, name, sender, payload);
        return (*static_cast<ReplyHandlerCallable*>(context))(requestIndex, std::move(message), status);
    } catch (...) {
        return MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
}

}  // namespace Zentra
