// The bus library's four exports and its function table. Every entry forwards to the process's
// one Broker; see Broker.h for the routing rules.
#include "hostbinding/HostLibraryExports.h"
#include "outside/bus/Broker.h"

// Gives the exports C linkage and default visibility, so their names are unmangled and visible
// outside the shared object.
#define COURIER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace Zentra;

// Each wrapper has the signature the MessageBusFunctions table expects and only forwards to the
// process-wide Broker. Statuses and ids come back unchanged.
MODULE_STATUS BusOpen(MessageBusHandle* handle) { return Courier::Broker::Instance().Open(handle); }

MODULE_STATUS BusClose(MessageBusHandle handle) { return Courier::Broker::Instance().Close(handle); }

MODULE_STATUS BusPublish(MessageBusHandle handle, const MessageHeader* header, const char16_t* name,
                         const char16_t* sender, const char16_t* payload) {
    return Courier::Broker::Instance().Publish(handle, header, name, sender, payload);
}

MODULE_STATUS BusRequest(MessageBusHandle handle, std::uint64_t requestIndex, void* context, ReplyHandler handler,
                         const MessageHeader* header, const char16_t* name, const char16_t* sender,
                         const char16_t* payload, std::uint32_t timeoutMs) {
    return Courier::Broker::Instance().Request(handle, requestIndex, context, handler, header, name, sender, payload,
                                               timeoutMs);
}

// The two subscribe entries differ only in the last argument to Broker::Subscribe: false here with
// a plain name, and true in BusSubscribeFilter with nameRegex.
std::uint32_t BusSubscribe(MessageBusHandle handle, void* context, MessageHandler handler, const char16_t* name) {
    return Courier::Broker::Instance().Subscribe(handle, context, handler, name, false);
}

std::uint32_t BusSubscribeFilter(MessageBusHandle handle, void* context, MessageHandler handler,
                                 const char16_t* nameRegex) {
    return Courier::Broker::Instance().Subscribe(handle, context, handler, nameRegex, true);
}

MODULE_STATUS BusUnsubscribe(MessageBusHandle handle, std::uint32_t subscriptionId) {
    return Courier::Broker::Instance().Unsubscribe(handle, subscriptionId);
}

MODULE_STATUS BusCancelReplies(MessageBusHandle handle, ReplyHandler handler) {
    return Courier::Broker::Instance().CancelReplies(handle, handler);
}

// The table is aggregate-initialised by position, so the entries must follow the field order of
// MessageBusFunctions. As a namespace-scope constant it lives as long as the library does.
const MessageBusFunctions kFunctions{BusOpen,      BusClose,           BusPublish,     BusRequest,
                                     BusSubscribe, BusSubscribeFilter, BusUnsubscribe, BusCancelReplies};

}  // namespace

// The function table for the object id 1006000; null for any other id.
COURIER_EXPORT void* CreateObject(std::uint32_t objectId) {
    // The const_cast is needed only because the export returns void*. Every matching call gets the
    // address of the same table.
    return objectId == kMessageBusObjectId ? const_cast<MessageBusFunctions*>(&kFunctions) : nullptr;
}

// The table is static: nothing to release.
COURIER_EXPORT std::uint32_t ReleaseObject(void*) { return MODULE_STATUS_SUCCESS; }

COURIER_EXPORT const char16_t* GetVersionStr() { return u"1.0.0"; }

COURIER_EXPORT std::uint32_t GetVersionNum() { return 1000000; }
