// The message bus library through its raw function table, loaded with SharedLibrary: routing on
// bus threads, header checks, requests, time-outs, cancellation and unsubscription while a
// callback runs; and a client that finds the library beside the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hostbinding/Message.h"
#include "hostbinding/MessageBusClient.h"
#include "hostbinding/MessageBusFunctions.h"
#include "hostbinding/SharedLibrary.h"
#include "platform/text/Utf.h"
#include "tests/testing/TempRoot.h"

namespace {

using namespace Zentra;
using namespace std::chrono_literals;

// One subscription callback as recorded, with the header and strings copied out so the record
// outlives the call.
struct Delivery {
    std::thread::id thread;
    MessageHeader header;
    std::u16string name, sender, payload;
};

// Collects deliveries of one subscription (the context pointer of the raw table).
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> got;

    // Records the delivery under the lock and wakes WaitFor; it always returns 0.
    static std::uint32_t Handler(void* context, const MessageHeader* header, const char16_t* name,
                                 const char16_t* sender, const char16_t* payload) {
        auto* self = static_cast<Collector*>(context);
        std::lock_guard lock(self->mutex);
        self->got.push_back({std::this_thread::get_id(), *header, name, sender, payload});
        self->changed.notify_all();
        return 0;
    }
    // Waits up to five seconds for at least `count` deliveries and returns a copy of all so far.
    // On time-out that may be fewer, so callers check the size; WaitFor(0) returns at once.
    std::vector<Delivery> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return got.size() >= count; });
        return got;
    }
};

// Collects reply-handler calls.
struct Replies {
    struct Entry {
        std::uint64_t index;
        std::uint32_t status;
        bool hasHeader;
        std::u16string payload;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> got;

    // A time-out arrives with no header (see the time-out test), and a null payload is stored as
    // empty.
    static std::uint32_t Handler(void* context, std::uint64_t index, const MessageHeader* header, const char16_t*,
                                 const char16_t*, const char16_t* payload, std::uint32_t status) {
        auto* self = static_cast<Replies*>(context);
        std::lock_guard lock(self->mutex);
        self->got.push_back({index, status, header != nullptr, payload != nullptr ? payload : u""});
        self->changed.notify_all();
        return 0;
    }
    // Tests that expect no call pass a shorter limit to keep the wait brief.
    std::vector<Entry> WaitFor(std::size_t count, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return got.size() >= count; });
        return got;
    }
};

class BusTest : public ::testing::Test {
protected:
    // Gets the bus table from the loaded library and opens two connections, so tests can publish
    // on one and receive on the other. A failed ASSERT here stops the test before its body runs.
    void SetUp() override {
        const auto* exports = library_.functions();
        bus_ = static_cast<const MessageBusFunctions*>(exports->CreateObject(kMessageBusObjectId));
        ASSERT_NE(bus_, nullptr);
        ASSERT_EQ(bus_->Open(&a_), MODULE_STATUS_SUCCESS);
        ASSERT_EQ(bus_->Open(&b_), MODULE_STATUS_SUCCESS);
    }
    void TearDown() override { CloseAll(); }

    // Closes both connections: their delivery threads are joined, so no callback runs afterwards
    // (tests call it before their local callback contexts go away).
    void CloseAll() {
        // Handles are nulled after closing, so TearDown's call after a test's own CloseAll closes
        // nothing twice.
        for (auto* handle : {&a_, &b_}) {
            if (*handle != nullptr) {
                EXPECT_EQ(bus_->Close(*handle), MODULE_STATUS_SUCCESS);
            }
            *handle = nullptr;
        }
    }

    // Converts the message's wide strings to UTF-16; the converted buffers live until the raw call
    // returns.
    MODULE_STATUS Publish(MessageBusHandle from, const MessagePtr& m) {
        const auto name = Lodestar::Text::WideToUtf16(m->name());
        const auto sender = Lodestar::Text::WideToUtf16(m->sender());
        const auto payload = Lodestar::Text::WideToUtf16(m->payload());
        return bus_->Publish(from, m->header(), name.c_str(), sender.c_str(), payload.c_str());
    }
    // Only the name comes from the message. Sender and payload are always "test" and "{}", and
    // replies go to Replies::Handler with `replies` as context.
    MODULE_STATUS Request(MessageBusHandle from, std::uint64_t index, Replies& replies, const MessagePtr& m,
                          std::uint32_t timeoutMs) {
        const auto name = Lodestar::Text::WideToUtf16(m->name());
        return bus_->Request(from, index, &replies, &Replies::Handler, m->header(), name.c_str(), u"test", u"{}",
                             timeoutMs);
    }

    // Loaded from the COURIER_DIR directory when the fixture is built, before SetUp runs.
    SharedLibrary library_{{L"libcourier.so", {Lodestar::Text::Utf8ToWide(COURIER_DIR)}}};
    const MessageBusFunctions* bus_ = nullptr;
    MessageBusHandle a_ = nullptr;
    MessageBusHandle b_ = nullptr;
};

TEST_F(BusTest, ExportsAndBadHandles) {
    const auto* exports = library_.functions();
    // Only kMessageBusObjectId yields an object; id 1 answers null.
    EXPECT_EQ(exports->CreateObject(1), nullptr);
    EXPECT_EQ(exports->GetVersionNum(), 1000000u);
    EXPECT_EQ(std::u16string(exports->GetVersionStr()), u"1.0.0");
    EXPECT_EQ(bus_->Open(nullptr), MODULE_STATUS_INVALID_PARAMETER);
    // A non-null handle value that no Open returned.
    auto* bogus = reinterpret_cast<MessageBusHandle>(std::uintptr_t{0xDEAD0000});
    EXPECT_EQ(bus_->Close(bogus), MODULE_STATUS_INVALID_HANDLE);
    EXPECT_EQ(Publish(bogus, Message::create(L"n", L"s", L"p")), MODULE_STATUS_INVALID_HANDLE);
    // Subscribe reports failure as subscription id 0 rather than as a status.
    EXPECT_EQ(bus_->Subscribe(bogus, nullptr, &Collector::Handler, u"n"), 0u);
    // A valid handle with an unknown subscription id.
    EXPECT_EQ(bus_->Unsubscribe(a_, 0xFFFFFF), MODULE_STATUS_NOT_FOUND);
}

TEST_F(BusTest, DeliversOnBusThreadsToNamesAndWholeNamePatternsAcrossConnections) {
    Collector exact, pattern, other;
    EXPECT_NE(bus_->Subscribe(b_, &exact, &Collector::Handler, u"a.b"), 0u);
    // Filters must match the whole name: "a\\..*" takes "a.b" and "a.c", and "b" takes only the
    // name "b".
    EXPECT_NE(bus_->SubscribeFilter(b_, &pattern, &Collector::Handler, u"a\\..*"), 0u);
    EXPECT_NE(bus_->SubscribeFilter(a_, &other, &Collector::Handler, u"b"), 0u);  // "b" is not all of "a.b"
    // An unclosed group, an empty name and a null handler are each refused with id 0.
    EXPECT_EQ(bus_->SubscribeFilter(b_, &other, &Collector::Handler, u"(unclosed"), 0u);
    EXPECT_EQ(bus_->Subscribe(b_, &other, &Collector::Handler, u""), 0u);
    EXPECT_EQ(bus_->Subscribe(b_, &other, nullptr, u"a.b"), 0u);

    // A character outside the Basic Multilingual Plane checks that surrogate pairs survive the
    // UTF-16 round trip.
    auto m = Message::create(L"a.b", L"sender", L"{\"smile\":\"\U0001F600\"}");
    m->header()->sessionId = 5;
    ASSERT_EQ(Publish(a_, m), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(Publish(a_, Message::create(L"a.c", L"sender", L"2")), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(Publish(a_, Message::create(L"b", L"sender", L"3")), MODULE_STATUS_SUCCESS);

    const auto e = exact.WaitFor(1);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].thread, std::this_thread::get_id());
    EXPECT_EQ(e[0].payload, u"{\"smile\":\"\U0001F600\"}");
    EXPECT_EQ(e[0].sender, u"sender");
    EXPECT_EQ(+(e[0].header.totalSize), +(m->header()->totalSize));
    EXPECT_EQ(+(e[0].header.sessionId), 5);  // a session the sender gave is kept
    EXPECT_EQ(+(e[0].header.flags), 0u);
    const std::uint8_t zero[24] = {};
    // The 24 origin bytes must not be all zero, and the four bytes at offset 8 must equal this
    // process id.
    EXPECT_NE(std::memcmp(e[0].header.origin, zero, 24), 0);  // stamped with the publisher's connection
    std::uint32_t pid = 0;
    std::memcpy(&pid, e[0].header.origin + 8, sizeof pid);
    EXPECT_EQ(pid, static_cast<std::uint32_t>(getpid()));  // and process

    const auto p = pattern.WaitFor(2);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].name, u"a.b");
    EXPECT_EQ(p[1].name, u"a.c");
    EXPECT_EQ(p[0].thread, e[0].thread);  // one delivery thread per connection
    const auto o = other.WaitFor(1);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].payload, u"3");
    // `other` subscribed on a_, so its delivery runs on a_'s thread rather than b_'s.
    EXPECT_NE(o[0].thread, e[0].thread);

    // A pattern matches a name of any length without exhausting the delivery thread's stack.
    const std::wstring longName = L"a." + std::wstring(300000, L'x');
    ASSERT_EQ(Publish(a_, Message::create(longName, L"sender", L"4")), MODULE_STATUS_SUCCESS);
    const auto l = pattern.WaitFor(3);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[2].name.size(), longName.size());
    // Closed before the local collectors are destroyed, since delivery threads hold pointers to
    // them.
    CloseAll();
}

TEST_F(BusTest, HeaderSizeMustMatchTheStrings) {
    auto m = Message::create(L"n", L"s", L"p");
    // Two extra bytes in totalSize no longer match the strings.
    m->header()->totalSize += 2;
    EXPECT_EQ(Publish(a_, m), MODULE_STATUS_INVALID_BUFFER_SIZE);

    Collector c;
    bus_->Subscribe(b_, &c, &Collector::Handler, u"n");
    auto v1 = Message::create(L"n", L"s", L"p");
    // Declaring version 1 without shrinking totalSize fails; subtracting 8 makes the size fit the
    // shorter version-1 header.
    v1->header()->headerVersion = 1;
    EXPECT_EQ(Publish(a_, v1), MODULE_STATUS_INVALID_BUFFER_SIZE);  // a version-1 header is 100 bytes
    v1->header()->totalSize -= 8;
    EXPECT_EQ(Publish(a_, v1), MODULE_STATUS_SUCCESS);
    const auto got = c.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(+(got[0].header.headerVersion), 1);
    // A version-1 header may sit in a buffer of its own 100 bytes: nothing past them is read (the
    // sanitizer build sees an over-read), and the delivered copy has no extension.
    auto base = std::make_unique<std::uint8_t[]>(kMessageHeaderBaseSize);
    std::memcpy(base.get(), v1->header(), kMessageHeaderBaseSize);
    EXPECT_EQ(bus_->Publish(a_, reinterpret_cast<const MessageHeader*>(base.get()), u"n", u"s", u"p"),
              MODULE_STATUS_SUCCESS);
    const auto both = c.WaitFor(2);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(+(both[1].header.headerVersion), 1);
    EXPECT_EQ(both[1].header.sessionId, 0);
    EXPECT_EQ(both[1].header.extensionLength, 0);

    // A null header or null name is a parameter error, not a size error.
    EXPECT_EQ(bus_->Publish(a_, nullptr, u"n", u"s", u"p"), MODULE_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bus_->Publish(a_, m->header(), nullptr, u"s", u"p"), MODULE_STATUS_INVALID_PARAMETER);
    CloseAll();
}

TEST_F(BusTest, RequestsAreRoutedToSubscribersAndRepliesBackToTheRequester) {
    struct Responder {
        const MessageBusFunctions* bus;
        MessageBusHandle handle;
        static std::uint32_t Handler(void* context, const MessageHeader* header, const char16_t* name,
                                     const char16_t* sender, const char16_t* payload) {
            auto* self = static_cast<Responder*>(context);
            auto request = Message::fromBus(header, name, sender, payload);
            auto reply = request->createReply(L"answer", L"responder", L"42");
            // The first reply completes request 77, and the handler returns the status of the
            // second Publish.
            self->bus->Publish(self->handle, reply->header(), u"answer", u"responder", u"42");
            // A second answer to the same request finds nobody waiting.
            return self->bus->Publish(self->handle, reply->header(), u"answer", u"responder", u"42");
        }
    } responder{bus_, b_};
    ASSERT_NE(bus_->Subscribe(b_, &responder, &Responder::Handler, u"question"), 0u);
    Collector listener;  // a reply is not an ordinary message: subscribers of its name do not see it
    bus_->Subscribe(b_, &listener, &Collector::Handler, u"answer");

    Replies replies;
    ASSERT_EQ(Request(a_, 77, replies, Message::create(L"question", L"test", L"{}"), kMessageBusInfinite),
              MODULE_STATUS_SUCCESS);
    const auto got = replies.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].index, 77u);
    EXPECT_EQ(got[0].status, MODULE_STATUS_SUCCESS);
    EXPECT_TRUE(got[0].hasHeader);
    EXPECT_EQ(got[0].payload, u"42");

    // A request no one subscribes to fails at once with NO_SUBSCRIBERS instead of waiting out its
    // time limit.
    EXPECT_EQ(Request(a_, 78, replies, Message::create(L"nobody", L"test", L"{}"), 1000), MODULE_STATUS_NO_SUBSCRIBERS);

    // A reply whose routing names no pending request.
    auto stray = Message::create(L"answer", L"x", L"1");
    stray->header()->flags = kMessageFlagReply;
    EXPECT_EQ(Publish(b_, stray), MODULE_STATUS_NOT_FOUND);

    // The test treats the sentinel's arrival on b_ as the point by which any earlier delivery to
    // `listener` would show; WaitFor(0) then returns without waiting.
    Collector sentinel;
    bus_->Subscribe(b_, &sentinel, &Collector::Handler, u"sentinel");
    Publish(a_, Message::create(L"sentinel", L"t", L"{}"));
    sentinel.WaitFor(1);
    EXPECT_TRUE(listener.WaitFor(0).empty());
    CloseAll();
}

TEST_F(BusTest, TimeoutsReachTheReplyHandlerUnlessCancelled) {
    Collector silent;
    bus_->Subscribe(b_, &silent, &Collector::Handler, u"q");
    Replies replies;
    // The silent subscriber never replies, so after 30 ms the reply handler gets TIMEOUT and no
    // header.
    ASSERT_EQ(Request(a_, 1, replies, Message::create(L"q", L"test", L"{}"), 30), MODULE_STATUS_SUCCESS);
    const auto got = replies.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].index, 1u);
    EXPECT_EQ(got[0].status, MODULE_STATUS_TIMEOUT);
    EXPECT_FALSE(got[0].hasHeader);

    Replies cancelled;
    ASSERT_EQ(Request(a_, 2, cancelled, Message::create(L"q", L"test", L"{}"), 30), MODULE_STATUS_SUCCESS);
    // Cancellation is keyed by the reply handler function. The 150 ms wait is well past the 30 ms
    // time-out, so an empty result means the time-out call was cancelled too.
    EXPECT_EQ(bus_->CancelReplies(a_, &Replies::Handler), MODULE_STATUS_SUCCESS);
    EXPECT_TRUE(cancelled.WaitFor(1, 150ms).empty());
    CloseAll();
}

TEST_F(BusTest, UnsubscribeWaitsForTheRunningCallback) {
    struct Slow {
        std::promise<void> entered;
        std::atomic<bool> finished{false};
        static std::uint32_t Handler(void* context, const MessageHeader*, const char16_t*, const char16_t*,
                                     const char16_t*) {
            auto* self = static_cast<Slow*>(context);
            // Entry is signalled before the sleep, so Unsubscribe below is called while the
            // handler is still running.
            self->entered.set_value();
            std::this_thread::sleep_for(50ms);
            self->finished = true;
            return 0;
        }
    } slow;
    const auto id = bus_->Subscribe(b_, &slow, &Slow::Handler, u"slow");
    Publish(a_, Message::create(L"slow", L"t", L"{}"));
    slow.entered.get_future().wait();
    EXPECT_EQ(bus_->Unsubscribe(b_, id), MODULE_STATUS_SUCCESS);
    // finished is already true when Unsubscribe returns, which shows it waited for the callback.
    EXPECT_TRUE(slow.finished);
    CloseAll();
}

TEST_F(BusTest, AConnectionMayCloseItselfFromItsOwnCallback) {
    MessageBusHandle own = nullptr;
    // A third connection, not covered by CloseAll, that the callback closes on its own delivery
    // thread.
    ASSERT_EQ(bus_->Open(&own), MODULE_STATUS_SUCCESS);
    struct Closer {
        const MessageBusFunctions* bus;
        MessageBusHandle handle;
        std::promise<MODULE_STATUS> closed;
        static std::uint32_t Handler(void* context, const MessageHeader*, const char16_t*, const char16_t*,
                                     const char16_t*) {
            auto* self = static_cast<Closer*>(context);
            // The Close status is handed out through a promise because this runs on the bus
            // thread, not the test thread.
            self->closed.set_value(self->bus->Close(self->handle));
            return 0;
        }
    } closer{bus_, own, {}};
    bus_->Subscribe(own, &closer, &Closer::Handler, u"close");
    auto result = closer.closed.get_future();
    Publish(a_, Message::create(L"close", L"t", L"{}"));
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), MODULE_STATUS_SUCCESS);
    // The handle is gone after the self-close, so closing it again is an invalid handle.
    EXPECT_EQ(bus_->Close(own), MODULE_STATUS_INVALID_HANDLE);
    CloseAll();
}

TEST(BusClientTest, GetInstanceFindsTheLibraryBesideTheProgram) {
    Lodestar::Testing::TempRoot root;
    // Both clients must work, and a message published through the second must reach the first
    // client's subscription.
    auto first = MessageBusClient::getInstance();
    auto second = MessageBusClient::getInstance();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    std::promise<std::wstring> received;
    first->subscribe(L"hello", [&](MessagePtr m) -> std::uint32_t {
        received.set_value(m->payload());
        return 0;
    });
    ASSERT_EQ(second->publish(Message::create(L"hello", L"t", L"\"world\"")), MODULE_STATUS_SUCCESS);
    auto payload = received.get_future();
    ASSERT_EQ(payload.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(payload.get(), L"\"world\"");
}

}  // namespace
