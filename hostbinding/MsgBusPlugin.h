// CMsgBusPlugin: the script's "msgbus" plugin ("MessageBusPlugin", version "2"): publish, request
// with a JSON answer, and subscriptions whose messages arrive through the script's event queue.
//
// Methods (script name: arguments -> result):
//   Initialize(queue)                 true when a non-empty object was given; it becomes the queue
//                                     handler (normally external.EventQueue)
//   Publish(name, payload)            true when the message was handed to the bus
//   Request(name, payload [, secs])   JSON text: {"name":..,"payload":..} for a reply (payload parsed
//                                     as JSON, null when it is not), {"error":"noSubscribers"},
//                                     {"error":"timeout"} (the bus gave up) or {"error":"errUnknown"}
//                                     (the local wait ran out first); a send error fails the call
//   Subscribe(name)                   true when the name was added (false when already subscribed)
//   Unsubscribe(name)                 true when a client exists
// A message received for a subscription is pushed into the queue handler ("Push") on the bus
// thread as {"type":"MessageBusPlugin","version":"2","payload":{"name":"<name>","payload":<payload>}}
// (the name as a JSON string, the payload inserted as it came, so it must itself be JSON).
//
// Each plugin opens its own bus connection (MessageBusClient::getInstance) unless a client is
// given; without one every method answers false and nothing is queued. Script methods run on the
// script thread; the receive callback runs on a bus thread and only reads the queue handler.
// Failures are false results plus diagnostics; nothing throws.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "hostbinding/MessageBusClient.h"
#include "platform/threads/Mutex.h"
#include "script/Plugin.h"

namespace Zentra::Analytics {

class CMsgBusPlugin : public CPlugin {
public:
    // The bus-level wait of Request.
    static constexpr std::chrono::milliseconds kRequestBusTimeout{5000};

    // No client given: opens one through MessageBusClient::getInstance.
    explicit CMsgBusPlugin(std::shared_ptr<MessageBusClient> client = nullptr,
                           std::chrono::milliseconds requestBusTimeout = kRequestBusTimeout);
    // Without a bus connection (the bus library is missing, blocked or cannot be opened).
    struct NoClient {};
    explicit CMsgBusPlugin(NoClient);
    ~CMsgBusPlugin() override;

    std::wstring GetName() override { return L"MessageBusPlugin"; }
    std::wstring GetVersion() override { return L"2"; }

    bool HandleJScriptFunc_Initialize(Script::ScriptVariable& result, unsigned argc,
                                      const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Publish(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Request(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Subscribe(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Unsubscribe(Script::ScriptVariable& result, unsigned argc,
                                       const Script::ScriptVariable* argv);

    // The queue entry for a received message.
    static std::wstring QueueEntry(const std::wstring& name, const std::wstring& payload);
    // Request's answer for a reply: {"name":<name>,"payload":<payload as JSON, or null>}.
    static std::wstring ReplyAnswer(const Message& reply);

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override;

private:
    bool Initialize(const std::shared_ptr<Script::IScriptableObject>& queueHandler);
    bool Publish(const std::wstring& name, const std::wstring& payload);
    // False for a send error; otherwise `answer` holds the JSON text.
    bool Request(const std::wstring& name, const std::wstring& payload, int timeoutSeconds, std::wstring& answer);
    bool Subscribe(const std::wstring& name);
    bool Unsubscribe(const std::wstring& name);
    std::uint32_t AddToQueue(const MessagePtr& message);
    std::shared_ptr<Script::IScriptableObject> QueueHandler();

    Lodestar::Threads::Mutex queueHandlerLock_;  // the bus thread reads what the script thread sets
    std::shared_ptr<Script::IScriptableObject> queueHandler_ LS_GUARDED_BY(queueHandlerLock_);
    std::shared_ptr<MessageBusClient> client_;
    std::vector<std::wstring> subscribed_;
    std::chrono::milliseconds requestBusTimeout_;
};

}  // namespace Zentra::Analytics
