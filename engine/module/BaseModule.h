// BaseModule: what every module of the host framework shares: its names and settings from the
// host, the host's module manager, the module's message bus client (its MessageBus face forwards
// every operation to that client), a service container, and direct-message delivery.
//
// Threads: baseInitialize and directMessage come from the host's calling thread; the MessageBus
// face may be used from any thread once initialised. Failures are MODULE_STATUS codes with
// diagnostics; nothing throws except what the held client throws (an invalid filter pattern).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "engine/module/IOCContainer.h"
#include "engine/module/Module.h"
#include "engine/module/ModuleManagerShim.h"
#include "hostbinding/MessageBus.h"

namespace Zentra {

class BaseModule : public Module, public MessageBus {
public:
    explicit BaseModule(std::shared_ptr<IOCContainer> container = nullptr);

    MODULE_STATUS baseInitialize(const std::wstring& moduleName, const std::wstring& secondName,
                                 const std::unordered_map<std::wstring, std::wstring>& settings,
                                 std::shared_ptr<internal::ModuleManagerShim> moduleManager,
                                 std::shared_ptr<MessageBus> messageBus) override;

    // Hands a message from the host to this module's own subscribers.
    MODULE_STATUS directMessage(const MessagePtr& message);

    // MessageBus, forwarded to the module's client.
    MODULE_STATUS publish(MessagePtr message) override;
    MODULE_STATUS request(MessagePtr message, ReplyCompletion completion, std::chrono::milliseconds timeout) override;
    MODULE_STATUS request(MessagePtr message, std::shared_ptr<Reply>& reply,
                          std::chrono::milliseconds timeout) override;
    MODULE_STATUS subscribe(const std::wstring& name, const std::wstring& alias, MessageCallback callback) override;
    MODULE_STATUS subscribe(const std::wstring& name, MessageCallback callback) override;
    MODULE_STATUS subscribe(const std::wstring& name, const std::wstring& alias, MessageCallback callback,
                            SessionFiltered) override;
    MODULE_STATUS subscribe(const std::wstring& name, MessageCallback callback, SessionFiltered) override;
    MODULE_STATUS subscribeFilter(const std::wstring& nameRegex, const std::wstring& alias,
                                  MessageCallback callback) override;
    MODULE_STATUS subscribeFilter(const std::wstring& nameRegex, MessageCallback callback) override;
    MODULE_STATUS subscribeFilter(const std::wstring& nameRegex, const std::wstring& alias, MessageCallback callback,
                                  SessionFiltered) override;
    MODULE_STATUS subscribeFilter(const std::wstring& nameRegex, MessageCallback callback, SessionFiltered) override;
    MODULE_STATUS unsubscribe(const std::wstring& alias) override;

    const std::wstring& ModuleName() const { return moduleName_; }
    const std::unordered_map<std::wstring, std::wstring>& Settings() const { return settings_; }
    std::shared_ptr<MessageBus> Bus() const { return messageBus_; }
    std::shared_ptr<IOCContainer> Container() const { return container_; }

private:
    std::shared_ptr<IOCContainer> container_;
    std::wstring moduleName_;
    std::wstring secondName_;
    std::unordered_map<std::wstring, std::wstring> settings_;
    std::shared_ptr<internal::ModuleManagerShim> moduleManager_;
    std::shared_ptr<MessageBus> messageBus_;
};

}  // namespace Zentra
