/*
 * Connects this process to the message bus through a MessageBusShim and keeps the state the shim
 * does not: subscriptions grouped by alias, and pending requests keyed by a counter index. Each
 * subscription's callback lives in a shared pointer whose raw address goes to the shim, so
 * unsubscribe and the destructor take records out under subscriptionLock_ and drop them only after
 * the shim's unsubscribe. A request registers its promise before the shim sees the index, and
 * replyCallback, reached through replyHandler_, fulfils and removes it.
 */
#include "hostbinding/MessageBusClient.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "hostbinding/MessageBusLib.h"
#include "hostbinding/ModuleException.h"
#include "hostbinding/ReplyImpl.h"
#include "platform/text/Utf.h"
#include "support/logging/Log.h"

namespace Zentra {
namespace {

constexpr const char* kFile = "MessageBusClient";
// A name of 4096 characters is still matched against patterns; one of 4097 is matched by exact
// names only.
constexpr std::size_t kLongestPatternMatchedName = 4096;

}  // namespace

// The default client reaches the bus through MessageBusLib and the default ProcessAPI.
MessageBusClient::MessageBusClient() : MessageBusClient(std::make_shared<MessageBusLib>(), nullptr) {}

MessageBusClient::MessageBusClient(std::shared_ptr<MessageBusShim> shim, std::shared_ptr<ProcessAPI> process)
    : shim_(std::move(shim)), process_(process ? std::move(process) : std::make_shared<ProcessAPI>()) {
    subscriptions_.max_load_factor(1.0f);
    subscriptions_.rehash(8);
    pending_.max_load_factor(1.0f);
    pending_.rehash(8);
    // The shim receives the address of this member, and the lambda captures this, so every reply
    // lands in this client's pending_.
    replyHandler_ = [this](std::uint64_t index, MessagePtr message, std::uint32_t status) {
        return replyCallback(index, std::move(message), status);
    };

    const std::uint32_t pid = process_->GetCurrentProcessId();
    std::uint32_t session = 0;
    // A session id of 0, which is also the default on failure, turns sessionFilter into a
    // pass-through.
    if (process_->ProcessIdToSessionId(pid, &session)) {
        LS_LOG_AT(ETWLogging::kLevelNormal, kFile, "Zentra::MessageBusClient::MessageBusClient",
                  L"Found session id %ld for process %ld", static_cast<long>(session), static_cast<long>(pid));
        sessionId_ = session;
    } else {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::MessageBusClient::MessageBusClient",
                  L"Failed to get the session id for process %ld - defaulting to %ld", static_cast<long>(pid), 0L);
        sessionId_ = 0;
    }
}

MessageBusClient::~MessageBusClient() {
    try {
        if (shim_) shim_->cancelReplies();
        // Both maps are swapped out under their locks and cleared outside them, so code that takes
        // a lock during teardown finds an empty map rather than one being destroyed.
        decltype(subscriptions_) subscriptions;
        {
            Lodestar::Threads::LockGuard lock(subscriptionLock_);
            subscriptions.swap(subscriptions_);
        }
        // The bus waits for a callback still running; the callables die only after that.
        if (shim_) {
            for (auto& [alias, entry] : subscriptions) {
                for (const auto& s : entry.names) shim_->unsubscribe(s.id);
                for (const auto& s : entry.filters) shim_->unsubscribe(s.id);
            }
        }
        subscriptions.clear();
        decltype(pending_) pending;
        {
            Lodestar::Threads::LockGuard lock(requestLock_);
            pending.swap(pending_);
        }
        pending.clear();  // abandons every promise: waiting Replies read a failure
        shim_.reset();
        process_.reset();
    } catch (...) {
    }
}

// Any failure to construct, from allocation, a ModuleException or anything else, is logged and
// becomes an empty pointer.
std::unique_ptr<MessageBusClient> MessageBusClient::getInstance() {
    constexpr const char* kFunction = "Zentra::MessageBusClient::getInstance";
    try {
        return std::make_unique<MessageBusClient>();
    } catch (const std::bad_alloc&) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Failed to create message bus client. Caught bad_alloc - Failed to alllocate resources.");
    } catch (const ModuleException& e) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Failed to create message bus client. Caught ModuleException - what: %hs.",
                  Lodestar::Text::Utf8ToWide(e.what()));
    } catch (...) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Failed to create message bus client. Caught unexpected exception.");
    }
    return nullptr;
}

// A reply that is neither copied yet nor marked as needing no copy is published twice: first as
// the reply, then with the reply flag and reply routing cleared. Because kMessageFlagReplyCopied
// is set before the first publish, a later publish of the same message never makes another copy.
MODULE_STATUS MessageBusClient::publish(MessagePtr message) {
    constexpr const char* kFunction = "Zentra::MessageBusClient::publish";
    if (!message) return MODULE_STATUS_INVALID_PARAMETER;
    if (!shim_) return MODULE_STATUS_INVALID_STATE;
    MessageHeader* header = message->header();
    bool copyDue = false;
    if ((header->flags & kMessageFlagReply) &&
        !(header->flags & (kMessageFlagReplyCopyNotNeeded | kMessageFlagReplyCopied))) {
        header->flags |= kMessageFlagReplyCopied;
        copyDue = true;
    }
    const MODULE_STATUS status = shim_->publish(message);
    if (status != MODULE_STATUS_SUCCESS) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to publish message. Error code %lu.", status);
        return status;
    }
    if (copyDue) {
        // The same answer as an ordinary message for everybody subscribed to its name.
        header->flags &= ~kMessageFlagReply;
        std::memset(header->replyRouting, 0, sizeof header->replyRouting);
        if (const MODULE_STATUS copy = shim_->publish(message); copy != MODULE_STATUS_SUCCESS) {
            LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction,
                      L"Failed to publish non-reply copy of the message. Error code %lu.", copy);
        }
    }
    return MODULE_STATUS_SUCCESS;
}

// Shared by both request overloads: one passes a completion, the other a Reply slot. The entry is
// in pending_ before the shim is called, so an answer that arrives while shim_->request is still
// running finds it; on a failed send the entry is taken out again.
MODULE_STATUS MessageBusClient::startRequest(const MessagePtr& message, std::optional<ReplyCompletion> completion,
                                             std::shared_ptr<Reply>* reply, std::chrono::milliseconds timeout) {
    constexpr const char* kFunction = "Zentra::MessageBusClient::request";
    if (!shim_) return MODULE_STATUS_INVALID_STATE;
    std::uint64_t index = 0;
    std::shared_future<MessagePtr> future;
    bool inserted = false;
    {
        Lodestar::Threads::LockGuard lock(requestLock_);
        // The counter only grows, so each request gets a fresh index and try_emplace fails only if
        // an index were still pending.
        index = requestCounter_++;
        auto [it, added] = pending_.try_emplace(index);
        inserted = added;
        if (inserted) future = it->second.promise.get_future().share();
        if (inserted && completion) {
            // Runs from replyCallback after the promise is set, wrapping the shared future in a
            // ReplyImpl for the caller's callable; an empty callable is skipped.
            it->second.completion = [done = std::move(*completion), answer = future] {
                auto evaluated = std::make_shared<ReplyImpl>(answer);
                evaluated->wait();  // the promise is fulfilled: no blocking
                if (done) done(std::move(evaluated));
            };
        }
    }
    if (!inserted) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Unable to create reply promise. Returning.");
        return MODULE_STATUS_UNSUCCESSFUL;
    }
    const MODULE_STATUS status = shim_->request(message, index, &replyHandler_, timeout);
    if (status != MODULE_STATUS_SUCCESS) {
        PendingRequest abandoned;  // destroyed outside the lock
        {
            Lodestar::Threads::LockGuard lock(requestLock_);
            if (const auto it = pending_.find(index); it != pending_.end()) {
                abandoned = std::move(it->second);
                pending_.erase(it);
            }
        }
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to make request. Error code %lu.", status);
        return status;
    }
    // Only the blocking overload receives a Reply, waiting on the same future that replyCallback
    // fulfils.
    if (reply != nullptr) *reply = std::make_shared<ReplyImpl>(std::move(future));
    return MODULE_STATUS_SUCCESS;
}

MODULE_STATUS MessageBusClient::request(MessagePtr message, ReplyCompletion completion,
                                        std::chrono::milliseconds timeout) {
    return startRequest(message, std::move(completion), nullptr, timeout);
}

MODULE_STATUS MessageBusClient::request(MessagePtr message, std::shared_ptr<Reply>& reply,
                                        std::chrono::milliseconds timeout) {
    return startRequest(message, std::nullopt, &reply, timeout);
}

// The entry is moved out and erased under requestLock_, so a second reply for the same index gets
// MODULE_STATUS_NOT_FOUND. A timeout sets ReplyTimeoutError, any other non-success status
// ReplyFailedError, and success the message itself.
std::uint32_t MessageBusClient::replyCallback(std::uint64_t index, MessagePtr message, std::uint32_t status) {
    PendingRequest request;
    {
        Lodestar::Threads::LockGuard lock(requestLock_);
        const auto it = pending_.find(index);
        if (it == pending_.end()) {
            LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::MessageBusClient::replyCallback",
                      L"Reply index not found. Returning");
            return MODULE_STATUS_NOT_FOUND;
        }
        request = std::move(it->second);
        pending_.erase(it);
    }
    // Outside the lock: the completion is the caller's code and may use this client again.
    try {
        if (status == MODULE_STATUS_TIMEOUT) {
            request.promise.set_exception(std::make_exception_ptr(ReplyTimeoutError()));
        } else if (status != MODULE_STATUS_SUCCESS) {
            request.promise.set_exception(std::make_exception_ptr(ReplyFailedError()));
        } else {
            request.promise.set_value(std::move(message));
        }
        if (request.completion) request.completion();
    } catch (...) {
        // A throw from the completion reaches the shim as MODULE_STATUS_UNKNOWN_EXCEPTION; the
        // promise was set before the completion ran.
        return MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
    return MODULE_STATUS_SUCCESS;
}

// nosubs suffices because callers here only ask whether the whole name matches, never for capture
// groups.
std::wregex MessageBusClient::Compile(const std::wstring& nameRegex) {
    return std::wregex(
        nameRegex, std::regex_constants::ECMAScript | std::regex_constants::nosubs | std::regex_constants::optimize);
}

MessageCallback MessageBusClient::sessionFilter(MessageCallback callback) const {
    // A message is dropped only when both sides know a session: for a client in session 3, a
    // version-2 header with sessionId 5 is dropped, while sessionId 0 is delivered. A dropped
    // message still answers MODULE_STATUS_SUCCESS.
    if (sessionId_ == 0) return callback;
    return [callback = std::move(callback), session = sessionId_](MessagePtr message) -> std::uint32_t {
        const MessageHeader* header = message ? message->header() : nullptr;
        if (header != nullptr && header->headerVersion == 2 && header->sessionId != 0 &&
            static_cast<std::uint32_t>(header->sessionId) != session) {
            return MODULE_STATUS_SUCCESS;  // another login session's message
        }
        return callback(std::move(message));
    };
}

// Records are appended under an alias, so several names share one alias and unsubscribe(alias)
// removes them together; subscribing the same name twice makes two records, both called. The lock
// stays held through the shim call because record refers into entry.names, which another subscribe
// could reallocate. Without a shim the id stays 0 and the new record is popped again.
MODULE_STATUS MessageBusClient::subscribe(const std::wstring& name, const std::wstring& alias,
                                          MessageCallback callback) {
    Lodestar::Threads::LockGuard lock(subscriptionLock_);
    auto& entry = subscriptions_[alias];
    auto& record = entry.names.emplace_back();
    record.order = ++subscriptionOrder_;
    record.name = name;
    record.callback = std::make_shared<MessageCallback>(std::move(callback));
    record.id = shim_ ? shim_->subscribe(name, record.callback.get()) : 0;
    if (record.id != 0) return MODULE_STATUS_SUCCESS;
    LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::MessageBusClient::subscribe",
              L"Failed to subscribe. Alias: %ls Message name: %ls", alias, name);
    entry.names.pop_back();
    return MODULE_STATUS_UNSUCCESSFUL;
}

MODULE_STATUS MessageBusClient::subscribe(const std::wstring& name, MessageCallback callback) {
    // Without an alias the name is the alias, so unsubscribe(name) later removes every record
    // subscribed this way under that name.
    return subscribe(name, name, std::move(callback));
}

MODULE_STATUS MessageBusClient::subscribe(const std::wstring& name, const std::wstring& alias, MessageCallback callback,
                                          SessionFiltered) {
    return subscribe(name, alias, sessionFilter(std::move(callback)));
}

MODULE_STATUS MessageBusClient::subscribe(const std::wstring& name, MessageCallback callback, SessionFiltered) {
    return subscribe(name, name, std::move(callback), kSessionFiltered);
}

MODULE_STATUS MessageBusClient::subscribeFilter(const std::wstring& nameRegex, const std::wstring& alias,
                                                MessageCallback callback) {
    // Compiling before the lock means a std::regex_error leaves no record; the compiled copy
    // serves deliverLocally, and the shim receives the pattern text.
    std::wregex compiled = Compile(nameRegex);  // an invalid pattern throws to the caller
    Lodestar::Threads::LockGuard lock(subscriptionLock_);
    auto& entry = subscriptions_[alias];
    auto& record = entry.filters.emplace_back();
    record.order = ++subscriptionOrder_;
    record.pattern = nameRegex;
    record.compiled = std::move(compiled);
    record.callback = std::make_shared<MessageCallback>(std::move(callback));
    record.id = shim_ ? shim_->subscribeFilter(nameRegex, record.callback.get()) : 0;
    if (record.id != 0) return MODULE_STATUS_SUCCESS;
    LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::MessageBusClient::subscribeFilter",
              L"Failed to subscribeFilter. Alias: %ls Message nameRegex: %ls", alias, nameRegex);
    entry.filters.pop_back();
    return MODULE_STATUS_UNSUCCESSFUL;
}

MODULE_STATUS MessageBusClient::subscribeFilter(const std::wstring& nameRegex, MessageCallback callback) {
    return subscribeFilter(nameRegex, nameRegex, std::move(callback));
}

MODULE_STATUS MessageBusClient::subscribeFilter(const std::wstring& nameRegex, const std::wstring& alias,
                                                MessageCallback callback, SessionFiltered) {
    return subscribeFilter(nameRegex, alias, sessionFilter(std::move(callback)));
}

MODULE_STATUS MessageBusClient::subscribeFilter(const std::wstring& nameRegex, MessageCallback callback,
                                                SessionFiltered) {
    return subscribeFilter(nameRegex, nameRegex, std::move(callback), kSessionFiltered);
}

// Removes every name and pattern subscription under the alias at once; an unknown alias also
// returns MODULE_STATUS_SUCCESS, so a second unsubscribe of the same alias still succeeds.
MODULE_STATUS MessageBusClient::unsubscribe(const std::wstring& alias) {
    AliasEntry entry;
    {
        Lodestar::Threads::LockGuard lock(subscriptionLock_);
        const auto it = subscriptions_.find(alias);
        if (it == subscriptions_.end()) {
            LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::MessageBusClient::unsubscribe",
                      L"Subscription not found. Alias: %ls.", alias);
            return MODULE_STATUS_SUCCESS;
        }
        entry = std::move(it->second);
        subscriptions_.erase(it);
    }
    // Outside the lock: the bus waits for a callback of these subscriptions that is still running,
    // and that callback may itself use this client.
    if (shim_) {
        for (const auto& s : entry.names) shim_->unsubscribe(s.id);
        for (const auto& s : entry.filters) shim_->unsubscribe(s.id);
    }
    return MODULE_STATUS_SUCCESS;
}

// Calls this client's own subscribers without the shim: name records match by equality, pattern
// records by a whole-name regex_match. Callbacks are copied out as shared pointers under the lock
// and run after it is released, so a callback may subscribe or unsubscribe, and one it removes
// still finishes this delivery. Session filters still apply, being part of the stored callable.
MODULE_STATUS MessageBusClient::deliverLocally(const MessagePtr& message) {
    if (!message) return MODULE_STATUS_INVALID_PARAMETER;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<MessageCallback>>> targets;
    // std::regex recurses per character: a name far longer than any real one would overflow the
    // stack, so such a name is matched against exact names only.
    const bool patternsApply = message->name().size() <= kLongestPatternMatchedName;
    if (!patternsApply) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::MessageBusClient::deliverLocally",
                  L"Message name of %d characters is not matched against patterns",
                  static_cast<int>(message->name().size()));
    }
    {
        Lodestar::Threads::LockGuard lock(subscriptionLock_);
        for (const auto& [alias, entry] : subscriptions_) {
            for (const auto& s : entry.names)
                if (s.name == message->name()) targets.emplace_back(s.order, s.callback);
            if (!patternsApply) continue;
            for (const auto& s : entry.filters)
                if (std::regex_match(message->name(), s.compiled)) targets.emplace_back(s.order, s.callback);
        }
    }
    // Sorting by order runs callbacks in subscription order across aliases: orders 5 (alias B) and
    // 2 (alias A) run 2 first. A name record and a pattern record that both match each run.
    std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, callback] : targets) {
        // An exception from one subscriber is swallowed so the rest still run; the result is
        // success whatever the callbacks return.
        try {
            (*callback)(message);
        } catch (...) {
        }
    }
    return MODULE_STATUS_SUCCESS;
}

}  // namespace Zentra
