/*
 * Gives a module its share of host state and its bus face. baseInitialize stores the names and
 * settings, then requires a module manager and a message bus, keeps both and registers the bus in
 * the service container. After that, every MessageBus method forwards to the stored bus.
 * directMessage hands a host message to the bus client's local delivery. Any bus call made before
 * a successful baseInitialize returns MODULE_STATUS_INVALID_STATE instead of dereferencing a null
 * bus.
 */
#include "engine/module/BaseModule.h"

#include "hostbinding/MessageBusClient.h"
#include "support/logging/Log.h"

namespace Zentra {
namespace {
constexpr const char* kFile = "BaseModule";
// This is the shared result of every forwarding method below when messageBus_ is still null, that
// is, before baseInitialize has succeeded.
MODULE_STATUS NoBus() { return MODULE_STATUS_INVALID_STATE; }
}  // namespace

// A null container is replaced by a fresh one, so container_ is never null; baseInitialize depends
// on this when it registers the bus.
BaseModule::BaseModule(std::shared_ptr<IOCContainer> container)
    : container_(container ? std::move(container) : std::make_shared<IOCContainer>()) {}

MODULE_STATUS BaseModule::baseInitialize(const std::wstring& moduleName, const std::wstring& secondName,
                                         const std::unordered_map<std::wstring, std::wstring>& settings,
                                         std::shared_ptr<internal::ModuleManagerShim> moduleManager,
                                         std::shared_ptr<MessageBus> messageBus) {
    constexpr const char* fn = "Zentra::BaseModule::baseInitialize";
    // Names and settings are stored before the checks, so they stay set even when the call then
    // fails with MODULE_STATUS_INVALID_PARAMETER.
    moduleName_ = moduleName;
    secondName_ = secondName;
    settings_ = settings;
    if (!moduleManager) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Invalid module manager object passed to base initialize.");
        return MODULE_STATUS_INVALID_PARAMETER;
    }
    if (!messageBus) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Invalid message bus object passed to base initialize.");
        return MODULE_STATUS_INVALID_PARAMETER;
    }
    // Manager and bus are stored only after both checks pass; after a failed call, values from any
    // earlier successful call are kept.
    moduleManager_ = std::move(moduleManager);
    messageBus_ = std::move(messageBus);
    // The entry's key is the MessageBus type plus this exact name, so
    // Resolve<MessageBus>(L"Unnamed registration") returns the bus; a repeated baseInitialize
    // overwrites the entry.
    container_->RegisterInstance<MessageBus>(messageBus_, L"Unnamed registration");
    return MODULE_STATUS_SUCCESS;
}

MODULE_STATUS BaseModule::directMessage(const MessagePtr& message) {
    constexpr const char* fn = "Zentra::BaseModule::directMessage";
    // Only a bus that is a MessageBusClient can deliver locally; a null bus also yields null here,
    // since dynamic_cast of a null pointer is null, and both cases return INVALID_STATE.
    auto* client = dynamic_cast<MessageBusClient*>(messageBus_.get());
    if (client == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Failed to process direct message. Invalid message bus client.");
        return MODULE_STATUS_INVALID_STATE;
    }
    // Any failure status is logged and then returned unchanged to the host.
    const MODULE_STATUS status = client->deliverLocally(message);
    if (status != MODULE_STATUS_SUCCESS) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn,
                  L"Failed to process direct message. Module: %ls. Module Status: %ls(%lu)", moduleName_,
                  ModuleStatusName(status), status);
    }
    return status;
}

MODULE_STATUS BaseModule::publish(MessagePtr message) {
    // Each forwarding method below follows this pattern: the message and callback are moved into
    // the bus only when one is held; otherwise they are dropped and NoBus's status is returned.
    return messageBus_ ? messageBus_->publish(std::move(message)) : NoBus();
}
MODULE_STATUS BaseModule::request(MessagePtr message, ReplyCompletion completion, std::chrono::milliseconds timeout) {
    return messageBus_ ? messageBus_->request(std::move(message), std::move(completion), timeout) : NoBus();
}
MODULE_STATUS BaseModule::request(MessagePtr message, std::shared_ptr<Reply>& reply,
                                  std::chrono::milliseconds timeout) {
    return messageBus_ ? messageBus_->request(std::move(message), reply, timeout) : NoBus();
}
MODULE_STATUS BaseModule::subscribe(const std::wstring& name, const std::wstring& alias, MessageCallback callback) {
    return messageBus_ ? messageBus_->subscribe(name, alias, std::move(callback)) : NoBus();
}
MODULE_STATUS BaseModule::subscribe(const std::wstring& name, MessageCallback callback) {
    return messageBus_ ? messageBus_->subscribe(name, std::move(callback)) : NoBus();
}
MODULE_STATUS BaseModule::subscribe(const std::wstring& name, const std::wstring& alias, MessageCallback callback,
                                    SessionFiltered filtered) {
    return messageBus_ ? messageBus_->subscribe(name, alias, std::move(callback), filtered) : NoBus();
}
MODULE_STATUS BaseModule::subscribe(const std::wstring& name, MessageCallback callback, SessionFiltered filtered) {
    return messageBus_ ? messageBus_->subscribe(name, std::move(callback), filtered) : NoBus();
}
MODULE_STATUS BaseModule::subscribeFilter(const std::wstring& nameRegex, const std::wstring& alias,
                                          MessageCallback callback) {
    return messageBus_ ? messageBus_->subscribeFilter(nameRegex, alias, std::move(callback)) : NoBus();
}
MODULE_STATUS BaseModule::subscribeFilter(const std::wstring& nameRegex, MessageCallback callback) {
    return messageBus_ ? messageBus_->subscribeFilter(nameRegex, std::move(callback)) : NoBus();
}
MODULE_STATUS BaseModule::subscribeFilter(const std::wstring& nameRegex, const std::wstring& alias,
                                          MessageCallback callback, SessionFiltered filtered) {
    return messageBus_ ? messageBus_->subscribeFilter(nameRegex, alias, std::move(callback), filtered) : NoBus();
}
MODULE_STATUS BaseModule::subscribeFilter(const std::wstring& nameRegex, MessageCallback callback,
                                          SessionFiltered filtered) {
    return messageBus_ ? messageBus_->subscribeFilter(nameRegex, std::move(callback), filtered) : NoBus();
}
MODULE_STATUS BaseModule::unsubscribe(const std::wstring& alias) {
    return messageBus_ ? messageBus_->unsubscribe(alias) : NoBus();
}

}  // namespace Zentra
