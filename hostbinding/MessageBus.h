// MessageBus: the message bus as the engine's modules and plugins use it (the module object's
// second face forwards to one). MessageBusClient is the implementation.
//
// Operations answer MODULE_STATUS codes and never throw, except subscribeFilter with an invalid
// pattern (std::regex_error) and allocation failures. Callbacks are taken by value and run on bus
// threads, without any lock of the client. Timeouts are in milliseconds; a request's timeout is
// the bus's, the client never ends a pending request itself. The SessionFiltered overloads drop
// messages sent from another login session. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "hostbinding/Message.h"
#include "hostbinding/MessageBusShim.h"
#include "hostbinding/ModuleStatus.h"
#include "hostbinding/Reply.h"

namespace Zentra {

// Selects the session-filtered subscribe overloads.
struct SessionFiltered {};
inline constexpr SessionFiltered kSessionFiltered{};

class MessageBus {
public:
    virtual ~MessageBus() = default;
    virtual MODULE_STATUS publish(MessagePtr message) = 0;
    virtual MODULE_STATUS request(MessagePtr message, ReplyCompletion completion,
                                  std::chrono::milliseconds timeout) = 0;
    virtual MODULE_STATUS request(MessagePtr message, std::shared_ptr<Reply>& reply,
                                  std::chrono::milliseconds timeout) = 0;
    virtual MODULE_STATUS subscribe(const std::wstring& name, const std::wstring& alias, MessageCallback callback) = 0;
    virtual MODULE_STATUS subscribe(const std::wstring& name, MessageCallback callback) = 0;
    virtual MODULE_STATUS subscribe(const std::wstring& name, const std::wstring& alias, MessageCallback callback,
                                    SessionFiltered) = 0;
    virtual MODULE_STATUS subscribe(const std::wstring& name, MessageCallback callback, SessionFiltered) = 0;
    virtual MODULE_STATUS subscribeFilter(const std::wstring& nameRegex, const std::wstring& alias,
                                          MessageCallback callback) = 0;
    virtual MODULE_STATUS subscribeFilter(const std::wstring& nameRegex, MessageCallback callback) = 0;
    virtual MODULE_STATUS subscribeFilter(const std::wstring& nameRegex, const std::wstring& alias,
                                          MessageCallback callback, SessionFiltered) = 0;
    virtual MODULE_STATUS subscribeFilter(const std::wstring& nameRegex, MessageCallback callback, SessionFiltered) = 0;
    virtual MODULE_STATUS unsubscribe(const std::wstring& alias) = 0;
};

}  // namespace Zentra
