// MessageBusClient: the engine's connection to the host framework's message bus.
//
// It turns the bus's callback style into callables, Reply objects and completion callables: it
// keeps the table of outstanding requests (index -> promise) and the table of subscriptions (alias
// -> the subscriptions registered under it), applies the reply copy rule when publishing, filters
// messages by login session where asked, and logs every failure. Built over a shim (the host's
// handle, or MessageBusLib, which loads the bus library and opens a connection of its own).
//
// Threads: any thread may call; two mutexes guard the two tables and no operation holds both. Bus
// callbacks run on bus threads. No caller's code runs under a client lock: subscription callbacks
// and reply completions (request with a ReplyCompletion) may use this client, a new request
// included. Destruction cancels outstanding replies (the bus waits for a completion still running),
// removes every subscription (and waits likewise) and abandons pending requests, so their Replies
// read 3. Only subscribeFilter (invalid pattern) and allocation failures throw.
#pragma once

#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <regex>
#include <unordered_map>

#include "hostbinding/MessageBus.h"
#include "hostbinding/ProcessAPI.h"
#include "platform/threads/Mutex.h"

namespace Zentra {

class MessageBusClient : public MessageBus {
public:
    // Loads the bus library and opens a connection (MessageBusLib); throws ModuleException.
    MessageBusClient();
    MessageBusClient(std::shared_ptr<MessageBusShim> shim, std::shared_ptr<ProcessAPI> process);
    ~MessageBusClient() override;
    MessageBusClient(const MessageBusClient&) = delete;
    MessageBusClient& operator=(const MessageBusClient&) = delete;

    // A client with a connection of its own, or null (logged) when the bus cannot be reached.
    static std::unique_ptr<MessageBusClient> getInstance();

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

    // Local delivery of a direct message: every subscription of this client whose name equals the
    // message name, or whose pattern matches all of it, gets the message on the calling thread, in
    // subscription order; results are ignored. Returns 0 (MODULE_STATUS_INVALID_PARAMETER for none).
    // A name longer than 4096 characters is matched against exact names only (with a diagnostic).
    MODULE_STATUS deliverLocally(const MessagePtr& message);

    // The login session of this process; 0 when unknown (then nothing is filtered).
    std::uint32_t sessionId() const { return sessionId_; }

private:
    struct NameSubscription {
        std::uint32_t id = 0;
        std::uint64_t order = 0;
        std::wstring name;
        std::shared_ptr<MessageCallback> callback;
    };
    struct FilterSubscription {
        std::uint32_t id = 0;
        std::uint64_t order = 0;
        std::wstring pattern;
        std::wregex compiled;
        std::shared_ptr<MessageCallback> callback;
    };
    struct AliasEntry {
        std::list<NameSubscription> names;
        std::list<FilterSubscription> filters;
    };
    struct PendingRequest {
        std::promise<MessagePtr> promise;
        std::function<void()> completion;  // empty for requests answered through a Reply
    };

    MODULE_STATUS startRequest(const MessagePtr& message, std::optional<ReplyCompletion> completion,
                               std::shared_ptr<Reply>* reply, std::chrono::milliseconds timeout);
    std::uint32_t replyCallback(std::uint64_t index, MessagePtr message, std::uint32_t status);
    MessageCallback sessionFilter(MessageCallback callback) const;
    static std::wregex Compile(const std::wstring& nameRegex);

    std::shared_ptr<MessageBusShim> shim_;
    std::shared_ptr<ProcessAPI> process_;

    Lodestar::Threads::Mutex subscriptionLock_;
    std::unordered_map<std::wstring, AliasEntry> subscriptions_ LS_GUARDED_BY(subscriptionLock_);
    std::uint64_t subscriptionOrder_ LS_GUARDED_BY(subscriptionLock_) = 0;

    Lodestar::Threads::Mutex requestLock_;
    std::uint64_t requestCounter_ LS_GUARDED_BY(requestLock_) = 0;
    std::unordered_map<std::uint64_t, PendingRequest> pending_ LS_GUARDED_BY(requestLock_);
    ReplyHandlerCallable replyHandler_;

    std::uint32_t sessionId_ = 0;
};

}  // namespace Zentra
