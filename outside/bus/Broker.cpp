/*
 * Implements the process-wide broker. Open gives each connection a delivery thread running Run.
 * Publish and Request validate and stamp a caller's message in Prepare. FanOut then copies it into
 * the queue of every connection with a matching subscription, or RouteReply hands a reply to the
 * one pending request it answers. Run takes queued deliveries and expired requests off its
 * connection under mutex_, and Deliver drops the lock only for the callback itself, leaving
 * running markers that Unsubscribe and CancelReplies wait on through the idle condition.
 */
#include "outside/bus/Broker.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

namespace Courier {
namespace {

using Zentra::MessageHeader;

// The handle is the connection id cast to a pointer (see Open), so this only reverses that cast;
// ids start at 1, so no valid handle is null.
std::uint64_t HandleToId(Zentra::MessageBusHandle handle) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// Reads bytes[0] as the lowest byte whatever the host's byte order: bytes 02 01 00 00 00 00 00 00
// give 0x0102.
std::uint64_t ReadU64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Inverse of ReadU64: the value 0x0102 is written as 02 01 followed by six zero bytes.
void WriteU64(std::uint8_t* bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// UTF-16 to the platform's wide characters, for matching patterns; a lone surrogate becomes U+FFFD.
std::wstring ToWide(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        // A high surrogate followed by a low one is combined, and i skips the low half: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A high surrogate without its low half, or a low one standing alone, lands here.
            out.push_back(static_cast<wchar_t>(0xFFFD));
        } else {
            out.push_back(static_cast<wchar_t>(unit));
        }
    }
    return out;
}

// The login session of this process (the kernel's audit session); 0 when there is none.
std::int32_t ProcessSession() {
    // Read once per process, on first use, by a thread-safe static initializer; an unreadable file
    // and the all-ones value both yield 0.
    static const std::int32_t session = [] {
        std::ifstream in("/proc/self/sessionid");
        std::uint64_t value = 0;
        if (!(in >> value) || value == 0xFFFFFFFFull) return 0;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }();
    return session;
}

// This process's id, read once (and again in a child after fork): asking the kernel for it on
// every message cost a system call inside the broker's lock.
std::atomic<std::uint32_t> g_pid{0};
void ForgetPid() { g_pid.store(0, std::memory_order_relaxed); }
std::uint32_t ProcessId() {
    // Registers ForgetPid to run in the child after fork, once; if registration failed, every call
    // asks getpid again rather than trust a cached value a child would inherit.
    static const bool refreshedAfterFork = pthread_atfork(nullptr, nullptr, ForgetPid) == 0;
    std::uint32_t pid = g_pid.load(std::memory_order_relaxed);
    // 0 means not read yet, or cleared by ForgetPid in a forked child.
    if (pid == 0 || !refreshedAfterFork) {
        pid = static_cast<std::uint32_t>(getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace

Broker& Broker::Instance() {
    // Never destroyed: connections still open at process exit must not find a dead broker.
    static Broker* broker = new Broker();
    return *broker;
}

std::shared_ptr<Broker::Connection> Broker::Find(Zentra::MessageBusHandle handle) {
    const auto it = connections_.find(HandleToId(handle));
    return it == connections_.end() ? nullptr : it->second;
}

MODULE_STATUS Broker::Open(Zentra::MessageBusHandle* handle) {
    if (handle == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
    try {
        // Created before mutex_ is taken, so this allocation does not happen under the broker's
        // lock.
        auto connection = std::make_shared<Connection>();
        std::lock_guard lock(mutex_);
        connection->id = ++nextConnection_;
        // The new thread's Run begins by locking mutex_, which this call still holds, so it waits
        // until id, threadId and the table entry are all set; the lambda's copy of the shared
        // pointer keeps the connection alive after Close erases it.
        connection->thread = std::thread([this, connection] { Run(connection); });
        connection->threadId = connection->thread.get_id();
        connections_.emplace(connection->id, connection);
        *handle = reinterpret_cast<Zentra::MessageBusHandle>(static_cast<std::uintptr_t>(connection->id));
        return MODULE_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return MODULE_STATUS_NO_MEMORY;
    } catch (...) {
        // A failure to start the thread, which std::thread reports as std::system_error, ends
        // here.
        return MODULE_STATUS_UNSUCCESSFUL;
    }
}

MODULE_STATUS Broker::Close(Zentra::MessageBusHandle handle) {
    std::unique_lock lock(mutex_);
    auto connection = Find(handle);
    if (!connection) return MODULE_STATUS_INVALID_HANDLE;
    // Erasing first means no later Publish or Request can queue for this connection; clearing
    // queue, pending requests and subscriptions drops work that will never run.
    connections_.erase(connection->id);
    connection->closing = true;
    connection->queue.clear();
    connection->pending.clear();
    connection->subscriptions.clear();
    // wake ends Run's wait so it sees closing; idle releases any Unsubscribe or CancelReplies
    // waiting on this connection, whose predicates also accept closing.
    connection->wake.notify_all();
    connection->idle.notify_all();
    // Joining its own thread would never return, so the thread is detached instead.
    if (std::this_thread::get_id() == connection->threadId) {
        // Closed from one of its own callbacks: the thread ends once that callback returns.
        connection->thread.detach();
        return MODULE_STATUS_SUCCESS;
    }
    // Unlocked before join, since Run must take mutex_ to see closing and return.
    lock.unlock();
    connection->thread.join();
    return MODULE_STATUS_SUCCESS;
}

MODULE_STATUS Broker::Prepare(const Connection& from, const MessageHeader* header, const char16_t* name,
                              const char16_t* sender, const char16_t* payload, MessageHeader& out,
                              std::shared_ptr<const Strings>& strings) {
    if (header == nullptr || name == nullptr || sender == nullptr || payload == nullptr)
        return MODULE_STATUS_INVALID_PARAMETER;
    // A version-1 header ends at the extension: only a version-2 one may be read to its end.
    out = MessageHeader{};
    // The base part is copied first so headerVersion can be read from the copy; a version-1 header
    // leaves the extension zero from the value-initialised out.
    std::memcpy(&out, header, Zentra::kMessageHeaderBaseSize);
    if (out.headerVersion == 2) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&out) + Zentra::kMessageHeaderBaseSize,
                    reinterpret_cast<const std::uint8_t*>(header) + Zentra::kMessageHeaderBaseSize,
                    Zentra::kMessageHeaderSize - Zentra::kMessageHeaderBaseSize);
    }
    // The strings are copied once and shared by every delivery of this message through the shared
    // pointer.
    auto copy = std::make_shared<Strings>(Strings{name, sender, payload});
    const std::uint64_t headerSize =
        out.headerVersion == 2 ? Zentra::kMessageHeaderSize : Zentra::kMessageHeaderBaseSize;
    // totalSize must count the header plus each string in UTF-16 units with its terminator: a
    // version-1 header with name "ab", sender "s" and empty payload expects base size + 6 + 4 + 2.
    const std::uint64_t expected =
        headerSize + 2 * (copy->name.size() + 1) + 2 * (copy->sender.size() + 1) + 2 * (copy->payload.size() + 1);
    if (out.totalSize != expected) return MODULE_STATUS_INVALID_BUFFER_SIZE;
    // Whatever the caller put in origin is discarded: bytes 0 to 7 get the connection id
    // little-endian, bytes 8 to 11 the process id in host byte order, any others stay zero.
    std::memset(out.origin, 0, sizeof out.origin);
    WriteU64(out.origin, from.id);
    const std::uint32_t pid = ProcessId();
    std::memcpy(out.origin + 8, &pid, sizeof pid);
    // A nonzero session set by the caller is kept.
    if (out.headerVersion == 2 && out.sessionId == 0) out.sessionId = ProcessSession();
    strings = std::move(copy);
    return MODULE_STATUS_SUCCESS;
}

std::size_t Broker::FanOut(const MessageHeader& header, const std::shared_ptr<const Strings>& strings) {
    std::optional<std::wstring> wideName;  // converted once, only when a pattern needs it
    std::size_t queued = 0;
    // Every connection is scanned, the publisher's own included, so a connection receives its own
    // messages when one of its subscriptions matches.
    for (auto& [id, connection] : connections_) {
        // The delivery thread sleeps only on an empty queue: it is woken when the queue fills, and
        // drains what arrives meanwhile without another wake-up.
        const bool wasEmpty = connection->queue.empty();
        bool any = false;
        // Each matching subscription gets its own delivery, so two matching subscriptions on one
        // connection run two callbacks for one message, in subscription order.
        for (const auto& subscription : connection->subscriptions) {
            bool match = false;
            if (subscription.isPattern) {
                if (!wideName) wideName = ToWide(strings->name);
                // regex_match needs the whole name to match: the pattern "ab" does not match the
                // name "abc".
                match = std::regex_match(*wideName, subscription.pattern);
            } else {
                match = subscription.name == strings->name;
            }
            if (!match) continue;
            Delivery delivery;
            delivery.subscriptionId = subscription.id;
            delivery.handler = subscription.handler;
            delivery.context = subscription.context;
            delivery.header = header;
            delivery.strings = strings;
            connection->queue.push_back(std::move(delivery));
            any = true;
            ++queued;
        }
        if (any && wasEmpty) connection->wake.notify_one();
    }
    // The count is of deliveries, not connections; Request treats 0 as no subscribers.
    return queued;
}

MODULE_STATUS Broker::Publish(Zentra::MessageBusHandle handle, const MessageHeader* header, const char16_t* name,
                              const char16_t* sender, const char16_t* payload) {
    try {
        std::lock_guard lock(mutex_);
        auto connection = Find(handle);
        if (!connection) return MODULE_STATUS_INVALID_HANDLE;
        MessageHeader stamped;
        std::shared_ptr<const Strings> strings;
        if (const auto status = Prepare(*connection, header, name, sender, payload, stamped, strings); status != 0)
            return status;
        // A reply reaches only its requester, and RouteReply's status, NOT_FOUND included, is the
        // caller's result.
        if (stamped.flags & Zentra::kMessageFlagReply) return RouteReply(stamped, std::move(strings));
        // Having no subscriber still succeeds here, unlike in Request.
        FanOut(stamped, strings);
        return MODULE_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return MODULE_STATUS_NO_MEMORY;
    } catch (...) {
        return MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
}

MODULE_STATUS Broker::RouteReply(const MessageHeader& header, std::shared_ptr<const Strings> strings) {
    // target is read as the requester's connection id, replyRouting as the broker's request id and
    // answered as the caller's request index; all three must agree with a pending entry.
    const auto requester = connections_.find(ReadU64(header.target));
    if (requester == connections_.end()) return MODULE_STATUS_NOT_FOUND;
    Connection& connection = *requester->second;
    const auto it = connection.pending.find(ReadU64(header.replyRouting));
    if (it == connection.pending.end() || it->second.requestIndex != ReadU64(header.answered))
        return MODULE_STATUS_NOT_FOUND;
    Delivery delivery;
    delivery.isReply = true;
    delivery.replyHandler = it->second.handler;
    delivery.context = it->second.context;
    delivery.requestIndex = it->second.requestIndex;
    delivery.status = MODULE_STATUS_SUCCESS;
    delivery.header = header;
    delivery.strings = std::move(strings);
    // Removing the entry makes this the only reply: a second one, or one after the time-out fired,
    // finds nothing and gets NOT_FOUND.
    connection.pending.erase(it);
    const bool wasEmpty = connection.queue.empty();
    connection.queue.push_back(std::move(delivery));
    if (wasEmpty) connection.wake.notify_one();
    return MODULE_STATUS_SUCCESS;
}

MODULE_STATUS Broker::Request(Zentra::MessageBusHandle handle, std::uint64_t requestIndex, void* context,
                              Zentra::ReplyHandler handler, const MessageHeader* header, const char16_t* name,
                              const char16_t* sender, const char16_t* payload, std::uint32_t timeoutMs) {
    // The reply or time-out must be delivered to this handler, so a null one is refused before
    // anything is queued.
    if (handler == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
    try {
        std::lock_guard lock(mutex_);
        auto connection = Find(handle);
        if (!connection) return MODULE_STATUS_INVALID_HANDLE;
        MessageHeader stamped;
        std::shared_ptr<const Strings> strings;
        if (const auto status = Prepare(*connection, header, name, sender, payload, stamped, strings); status != 0)
            return status;
        // Request ids are broker-wide, so replyRouting alone picks the pending entry within the
        // target connection.
        const std::uint64_t requestId = ++nextRequest_;
        // The outgoing header always carries expects-reply and never the reply flag.
        stamped.flags = (stamped.flags | Zentra::kMessageFlagExpectsReply) & ~Zentra::kMessageFlagReply;
        // The caller's request index goes in the first 8 bytes of the cleared correlation and the
        // broker's id in requestRouting; RouteReply expects them back in answered and
        // replyRouting.
        std::memset(stamped.correlation, 0, sizeof stamped.correlation);
        WriteU64(stamped.correlation, requestIndex);
        WriteU64(stamped.requestRouting, requestId);
        // With no receiver nothing is recorded, so the handler is never called for this request.
        if (FanOut(stamped, strings) == 0) return MODULE_STATUS_NO_SUBSCRIBERS;
        // Recorded after FanOut but still under mutex_, so no reply can be routed before the entry
        // exists.
        Pending pending;
        pending.requestIndex = requestIndex;
        pending.context = context;
        pending.handler = handler;
        if (timeoutMs != Zentra::kMessageBusInfinite)
            pending.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        connection->pending.emplace(requestId, pending);
        // Wakes the requester's Run so it rescans deadlines; a wait with no deadline or a later
        // one would otherwise overlook this one.
        connection->wake.notify_one();
        return MODULE_STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return MODULE_STATUS_NO_MEMORY;
    } catch (...) {
        return MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
}

std::uint32_t Broker::Subscribe(Zentra::MessageBusHandle handle, void* context, Zentra::MessageHandler handler,
                                const char16_t* text, bool isPattern) {
    // 0 is the failure value, so a null handler and a null or empty name are refused with it.
    if (handler == nullptr || text == nullptr || text[0] == u'\0') return 0;
    try {
        Subscription subscription;
        subscription.context = context;
        subscription.handler = handler;
        subscription.isPattern = isPattern;
        subscription.name = text;
        if (isPattern) {
            // The breadth-first matcher (a libstdc++ option) keeps its stack depth independent of the
            // name's length; the default one recurses per character and a long enough name would
            // overflow the delivery thread's stack. A pattern with back-references, which it cannot
            // match, is refused like an invalid one.
            subscription.pattern = std::wregex(ToWide(subscription.name),
                                               std::regex_constants::ECMAScript | std::regex_constants::nosubs |
                                                   std::regex_constants::optimize | std::regex_constants::__polynomial);
        }
        // The pattern is compiled before the lock is taken, so a costly compile does not hold up
        // other connections.
        std::lock_guard lock(mutex_);
        auto connection = Find(handle);
        if (!connection) return 0;
        // Ids wrap around the 32-bit range and skip 0, the failure value: after 0xFFFFFFFF the
        // next id is 1.
        if (++nextSubscription_ == 0) ++nextSubscription_;
        subscription.id = nextSubscription_;
        connection->subscriptions.push_back(std::move(subscription));
        return nextSubscription_;
    } catch (...) {
        return 0;  // an invalid pattern or no memory
    }
}

MODULE_STATUS Broker::Unsubscribe(Zentra::MessageBusHandle handle, std::uint32_t subscriptionId) {
    std::unique_lock lock(mutex_);
    auto connection = Find(handle);
    if (!connection) return MODULE_STATUS_INVALID_HANDLE;
    auto& subscriptions = connection->subscriptions;
    const auto it = std::find_if(subscriptions.begin(), subscriptions.end(),
                                 [&](const Subscription& s) { return s.id == subscriptionId; });
    if (it == subscriptions.end()) return MODULE_STATUS_NOT_FOUND;
    subscriptions.erase(it);
    // Deliveries already queued for this subscription are dropped, replies excepted, so its
    // handler is not called after this returns.
    std::erase_if(connection->queue,
                  [&](const Delivery& d) { return !d.isReply && d.subscriptionId == subscriptionId; });
    // On the connection's own thread the running callback may be the caller itself, and waiting
    // for it would never end.
    if (std::this_thread::get_id() != connection->threadId) {
        connection->idle.wait(lock,
                              [&] { return connection->runningSubscription != subscriptionId || connection->closing; });
    }
    return MODULE_STATUS_SUCCESS;
}

MODULE_STATUS Broker::CancelReplies(Zentra::MessageBusHandle handle, Zentra::ReplyHandler handler) {
    std::unique_lock lock(mutex_);
    auto connection = Find(handle);
    if (!connection) return MODULE_STATUS_INVALID_HANDLE;
    // Dropping pending entries also drops their deadlines, so no time-out reaches the handler
    // either.
    std::erase_if(connection->pending, [&](const auto& entry) { return entry.second.handler == handler; });
    std::erase_if(connection->queue, [&](const Delivery& d) { return d.isReply && d.replyHandler == handler; });
    if (std::this_thread::get_id() != connection->threadId) {
        connection->idle.wait(lock, [&] { return connection->runningReply != handler || connection->closing; });
    }
    return MODULE_STATUS_SUCCESS;
}

void Broker::Deliver(std::unique_lock<std::mutex>& lock, Connection& connection, Delivery delivery) {
    // The marker is set before unlocking, so an Unsubscribe or CancelReplies that takes the lock
    // during the callback sees it and waits.
    if (delivery.isReply) {
        connection.runningReply = delivery.replyHandler;
    } else {
        connection.runningSubscription = delivery.subscriptionId;
    }
    lock.unlock();
    try {
        if (delivery.isReply) {
            // A time-out has status TIMEOUT and no strings, so the handler gets null header and
            // strings along with that status.
            const bool withMessage = delivery.status == MODULE_STATUS_SUCCESS && delivery.strings;
            delivery.replyHandler(delivery.context, delivery.requestIndex, withMessage ? &delivery.header : nullptr,
                                  withMessage ? delivery.strings->name.c_str() : nullptr,
                                  withMessage ? delivery.strings->sender.c_str() : nullptr,
                                  withMessage ? delivery.strings->payload.c_str() : nullptr, delivery.status);
        } else {
            delivery.handler(delivery.context, &delivery.header, delivery.strings->name.c_str(),
                             delivery.strings->sender.c_str(), delivery.strings->payload.c_str());
        }
    } catch (...) {
        // A callback's failure stays with the callback; the bus thread goes on.
    }
    // Released before relocking, so when this was the last reference the strings are freed outside
    // the mutex.
    delivery.strings.reset();
    lock.lock();
    connection.runningReply = nullptr;
    connection.runningSubscription = 0;
    // Wakes every waiter; each rechecks its own predicate.
    connection.idle.notify_all();
}

void Broker::Run(std::shared_ptr<Connection> connection) {
    std::unique_lock lock(mutex_);
    Connection& c = *connection;
    // mutex_ is held throughout, except during Deliver's callback and the waits below; closing is
    // checked again after every delivery.
    while (!c.closing) {
        // Time-outs first: a request whose deadline has passed gets its answer now.
        std::optional<Clock::time_point> earliest;
        std::optional<std::uint64_t> expired;
        const auto now = Clock::now();
        // pending is an unordered map, so of several expired requests the first one met goes
        // first; one is handled per pass, then the scan runs again.
        for (const auto& [requestId, pending] : c.pending) {
            if (!pending.deadline) continue;
            if (*pending.deadline <= now) {
                expired = requestId;
                break;
            }
            // earliest is used only when nothing expired, and then the scan covered every entry.
            if (!earliest || *pending.deadline < *earliest) earliest = pending.deadline;
        }
        if (expired) {
            const auto it = c.pending.find(*expired);
            Delivery delivery;
            delivery.isReply = true;
            delivery.replyHandler = it->second.handler;
            delivery.context = it->second.context;
            delivery.requestIndex = it->second.requestIndex;
            delivery.status = MODULE_STATUS_TIMEOUT;
            c.pending.erase(it);
            Deliver(lock, c, std::move(delivery));
            continue;
        }
        // Expired requests come before queued deliveries; one item is taken per pass, in queue
        // order.
        if (!c.queue.empty()) {
            Delivery delivery = std::move(c.queue.front());
            c.queue.pop_front();
            Deliver(lock, c, std::move(delivery));
            continue;
        }
        if (earliest) {
            // Woken by new deliveries, a new request, Close or the earliest deadline; a spurious
            // wake-up only leads to another pass.
            c.wake.wait_until(lock, *earliest);
        } else {
            c.wake.wait(lock);
        }
    }
}

}  // namespace Courier
