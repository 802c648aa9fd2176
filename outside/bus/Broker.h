// Courier::Broker: the in-process message broker behind the bus library's function table.
//
// One broker per process, shared by every connection opened in it. Each connection has a delivery
// thread of its own ("bus thread"): every callback for that connection (subscribed messages,
// replies to its requests, request time-outs) runs there, one at a time, in the order the broker
// queued them. The broker's mutex guards all tables and queues; no callback runs under it.
//
// Routing:
//  - Publish delivers a message to every subscription (of any connection) whose exact name equals
//    the message name, or whose ECMAScript pattern matches the whole name; no subscriber is fine.
//  - Request does the same with the header flag "expects reply" set, the requester's connection in
//    the origin address, the caller's request index in the correlation and the broker's request id
//    in the request routing field; MODULE_STATUS_NO_SUBSCRIBERS when nobody would receive it.
//  - A published message with the reply flag is not delivered to subscribers: it is routed by its
//    target address (the requester's connection), reply routing (the request id) and answered
//    correlation (the request index) to the requester's reply handler; the first reply wins, later
//    or unknown ones answer MODULE_STATUS_NOT_FOUND.
//  - A request that has no reply when its time-out ends reaches its reply handler with
//    MODULE_STATUS_TIMEOUT (kMessageBusInfinite: no time-out).
//  - The broker stamps the publisher's connection and process into the origin address and, when a
//    version-2 header carries session 0, the process's login session.
// Unsubscribe, CancelReplies and Close drop what is still queued for them and wait for a callback
// of theirs that is running on another thread, so its context can be freed once they return.
// Close on the connection's own thread lets that thread end by itself after the callback.
//
// Failures are MODULE_STATUS codes (subscription id 0 for the subscribe calls); nothing throws
// out of the broker, and an exception thrown by a callback is swallowed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hostbinding/MessageBusFunctions.h"

namespace Courier {

class Broker {
public:
    static Broker& Instance();

    MODULE_STATUS Open(Zentra::MessageBusHandle* handle);
    MODULE_STATUS Close(Zentra::MessageBusHandle handle);
    MODULE_STATUS Publish(Zentra::MessageBusHandle handle, const Zentra::MessageHeader* header, const char16_t* name,
                          const char16_t* sender, const char16_t* payload);
    MODULE_STATUS Request(Zentra::MessageBusHandle handle, std::uint64_t requestIndex, void* context,
                          Zentra::ReplyHandler handler, const Zentra::MessageHeader* header, const char16_t* name,
                          const char16_t* sender, const char16_t* payload, std::uint32_t timeoutMs);
    std::uint32_t Subscribe(Zentra::MessageBusHandle handle, void* context, Zentra::MessageHandler handler,
                            const char16_t* text, bool isPattern);
    MODULE_STATUS Unsubscribe(Zentra::MessageBusHandle handle, std::uint32_t subscriptionId);
    MODULE_STATUS CancelReplies(Zentra::MessageBusHandle handle, Zentra::ReplyHandler handler);

private:
    using Clock = std::chrono::steady_clock;

    struct Strings {
        std::u16string name, sender, payload;
    };
    struct Subscription {
        std::uint32_t id = 0;
        void* context = nullptr;
        Zentra::MessageHandler handler = nullptr;
        bool isPattern = false;
        std::u16string name;
        std::wregex pattern;
    };
    struct Delivery {
        bool isReply = false;
        std::uint32_t subscriptionId = 0;
        Zentra::MessageHandler handler = nullptr;
        void* context = nullptr;
        Zentra::ReplyHandler replyHandler = nullptr;
        std::uint64_t requestIndex = 0;
        std::uint32_t status = 0;
        Zentra::MessageHeader header{};
        std::shared_ptr<const Strings> strings;
    };
    struct Pending {
        std::uint64_t requestIndex = 0;
        void* context = nullptr;
        Zentra::ReplyHandler handler = nullptr;
        std::optional<Clock::time_point> deadline;
    };
    struct Connection {
        std::uint64_t id = 0;
        std::vector<Subscription> subscriptions;  // in subscription order
        std::deque<Delivery> queue;
        std::unordered_map<std::uint64_t, Pending> pending;  // by the broker's request id
        std::condition_variable wake;
        std::condition_variable idle;
        std::thread thread;
        std::thread::id threadId;
        bool closing = false;
        std::uint32_t runningSubscription = 0;
        Zentra::ReplyHandler runningReply = nullptr;
    };

    Broker() = default;

    std::shared_ptr<Connection> Find(Zentra::MessageBusHandle handle);  // under mutex_
    // Validates the header and strings and returns the stamped copy, or a failure status.
    MODULE_STATUS Prepare(const Connection& from, const Zentra::MessageHeader* header, const char16_t* name,
                          const char16_t* sender, const char16_t* payload, Zentra::MessageHeader& out,
                          std::shared_ptr<const Strings>& strings);
    // Queues `message` for every matching subscription; returns how many were queued.
    std::size_t FanOut(const Zentra::MessageHeader& header,
                       const std::shared_ptr<const Strings>& strings);  // under mutex_
    MODULE_STATUS RouteReply(const Zentra::MessageHeader& header, std::shared_ptr<const Strings> strings);
    void Run(std::shared_ptr<Connection> connection);
    void Deliver(std::unique_lock<std::mutex>& lock, Connection& connection, Delivery delivery);

    std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections_;
    std::uint64_t nextConnection_ = 0;
    std::uint64_t nextRequest_ = 0;
    std::uint32_t nextSubscription_ = 0;
};

}  // namespace Courier
