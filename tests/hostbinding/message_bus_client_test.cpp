// The message bus client over the real bus library: publish and the reply copy rule, requests with
// replies, time-outs, subscriptions by alias and session, and what happens at destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <regex>

#include "hostbinding/MessageBusShimImpl.h"
#include "tests/hostbinding/BusTestSupport.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

namespace {

using namespace Zentra;
using namespace std::chrono_literals;
using Lodestar::Testing::Inbox;
using Lodestar::Testing::RealBusClient;

// A process that belongs to a fixed login session.
class SessionProcess : public ProcessAPI {
public:
    // Reports the fixed session for any process id and always succeeds, so a client's session
    // filter can be set without a real login session.
    explicit SessionProcess(std::uint32_t session) : session_(session) {}
    bool ProcessIdToSessionId(std::uint32_t, std::uint32_t* session) override {
        *session = session_;
        return true;
    }

private:
    std::uint32_t session_;
};

// A shim that records what reaches the bus, for the exact bits of each publish.
class RecordingShim : public MessageBusShim {
public:
    // Keeps a copy of each header that reaches the bus, and request keeps its context so tests can
    // call the static reply handler directly.
    MODULE_STATUS publish(const MessagePtr& message) override {
        published.push_back(*message->header());
        return MODULE_STATUS_SUCCESS;
    }
    MODULE_STATUS request(const MessagePtr&, std::uint64_t, void* context, std::chrono::milliseconds) override {
        replyContext = context;
        return MODULE_STATUS_SUCCESS;
    }
    MODULE_STATUS cancelReplies() override { return MODULE_STATUS_SUCCESS; }
    std::uint32_t subscribe(const std::wstring&, void*) override { return 1; }
    std::uint32_t subscribeFilter(const std::wstring&, void*) override { return 1; }
    MODULE_STATUS unsubscribe(std::uint32_t) override { return MODULE_STATUS_SUCCESS; }

    std::vector<MessageHeader> published;
    void* replyContext = nullptr;
};

class MessageBusClientTest : public Lodestar::Testing::LoggerTest {
protected:
    // A client that answers every "q" with a "q.answer" whose payload wraps the request's.
    std::shared_ptr<MessageBusClient> Responder() {
        auto responder = RealBusClient();
        MessageBusClient* self = responder.get();
        responder->subscribe(L"q", [self](MessagePtr request) -> std::uint32_t {
            return self->publish(
                request->createReply(L"q.answer", L"responder", L"{\"v\":" + request->payload() + L"}"));
        });
        return responder;
    }

    Lodestar::Testing::TempRoot root_;
};

// Publishing a reply with no copy mark sends two messages: first the reply itself with the copied
// mark added and its routing bytes kept, then an ordinary copy carrying only the copied mark with
// routing zeroed. A reply already marked copied or copy-not-needed goes out once, unchanged.
TEST_F(MessageBusClientTest, PublishedReplyGoesOnceWithCopyMarkAndOnceAsOrdinaryMessage) {
    auto shim = std::make_shared<RecordingShim>();
    MessageBusClient client(shim, nullptr);

    auto reply = Message::create(L"r", L"s", L"p");
    reply->header()->flags = kMessageFlagReply;
    // Filling the 8 routing bytes with 7 shows the first publish keeps them and the second clears
    // them.
    std::memset(reply->header()->replyRouting, 7, 8);
    EXPECT_EQ(client.publish(reply), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(shim->published.size(), 2u);
    // Unary plus promotes the flags field so it compares and prints as a number.
    EXPECT_EQ(+(shim->published[0].flags), kMessageFlagReply | kMessageFlagReplyCopied);
    EXPECT_EQ(shim->published[0].replyRouting[0], 7);
    EXPECT_EQ(+(shim->published[1].flags), kMessageFlagReplyCopied);
    const std::uint8_t zero[8] = {};
    EXPECT_EQ(std::memcmp(shim->published[1].replyRouting, zero, 8), 0);

    for (std::uint32_t mark : {kMessageFlagReplyCopied, kMessageFlagReplyCopyNotNeeded}) {
        shim->published.clear();
        auto marked = Message::create(L"r", L"s", L"p");
        marked->header()->flags = kMessageFlagReply | mark;
        EXPECT_EQ(client.publish(marked), MODULE_STATUS_SUCCESS);
        ASSERT_EQ(shim->published.size(), 1u);
        EXPECT_EQ(+(shim->published[0].flags), kMessageFlagReply | mark);
    }
    // A null message is refused outright.
    EXPECT_EQ(client.publish(nullptr), MODULE_STATUS_INVALID_PARAMETER);
}

TEST_F(MessageBusClientTest, RequestIsAnsweredAndTheReplyAlsoReachesSubscribersOfItsName) {
    Inbox answers;  // outlives the clients that deliver into it
    std::promise<std::pair<ReplyStatus, std::wstring>> done;
    auto responder = Responder();
    auto listener = RealBusClient();
    ASSERT_EQ(listener->subscribe(L"q.answer", answers.Callback()), MODULE_STATUS_SUCCESS);

    auto requester = RealBusClient();
    std::shared_ptr<Reply> reply;
    ASSERT_EQ(requester->request(Message::create(L"q", L"test", L"1"), reply, 5000ms), MODULE_STATUS_SUCCESS);
    ASSERT_TRUE(reply);
    // request returns as soon as the message is sent; the reply stays pending until wait collects
    // the answer.
    EXPECT_EQ(reply->status(), ReplyPending);
    EXPECT_EQ(reply->wait(), ReplyReceived);
    ASSERT_TRUE(reply->message());
    EXPECT_EQ(reply->message()->name(), L"q.answer");
    EXPECT_EQ(reply->message()->payload(), L"{\"v\":1}");
    EXPECT_EQ(reply->message()->header()->flags & kMessageFlagReply, kMessageFlagReply);
    EXPECT_EQ(reply->wait(), ReplyReceived);  // answered from the stored status

    const auto copies = answers.WaitFor(1);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]->payload(), L"{\"v\":1}");
    // The listener's copy carries the copied mark but not the reply flag, so it arrives as an
    // ordinary message.
    EXPECT_EQ(copies[0]->header()->flags & (kMessageFlagReply | kMessageFlagReplyCopied), kMessageFlagReplyCopied);

    // The completion form hands over an evaluated Reply.
    ASSERT_EQ(requester->request(
                  Message::create(L"q", L"test", L"2"),
                  [&](std::shared_ptr<Reply> r) {
                      // Runs on a bus thread; the promise carries the evaluated status and payload
                      // back to the test thread.
                      done.set_value({r->status(), r->message()->payload()});
                  },
                  5000ms),
              MODULE_STATUS_SUCCESS);
    auto answered = done.get_future();
    ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answered.get(), std::make_pair(ReplyReceived, std::wstring(L"{\"v\":2}")));
}

// The completion sends a second request whose payload is the first reply's payload, so the answers
// nest.
TEST_F(MessageBusClientTest, AReplyCompletionMayMakeTheNextRequestOnTheSameClient) {
    auto responder = Responder();
    auto requester = RealBusClient();
    std::promise<std::wstring> second;
    ASSERT_EQ(requester->request(
                  Message::create(L"q", L"test", L"1"),
                  [&](std::shared_ptr<Reply> first) {
                      // No client lock is held here: a request from inside the completion goes out.
                      const MODULE_STATUS status = requester->request(
                          Message::create(L"q", L"test", first->message()->payload()),
                          [&](std::shared_ptr<Reply> r) { second.set_value(r->message()->payload()); }, 5000ms);
                      // A failed nested request still fulfils the promise, so the failure shows as
                      // a wrong value instead of a ten-second wait.
                      if (status != MODULE_STATUS_SUCCESS) second.set_value(L"request failed");
                  },
                  5000ms),
              MODULE_STATUS_SUCCESS);
    auto answered = second.get_future();
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    // Traced: "1" is answered with {"v":1}, which is sent as the next payload and answered with
    // {"v":{"v":1}}.
    EXPECT_EQ(answered.get(), L"{\"v\":{\"v\":1}}");
}

// The silent subscriber accepts requests without answering, so the 50 ms bus time-out produces the
// timed-out status.
TEST_F(MessageBusClientTest, BusTimeoutIsStatusTwoWhileALocalWaitForLeavesItPending) {
    Inbox ignored;
    auto silent = RealBusClient();
    silent->subscribe(L"q", ignored.Callback());
    auto requester = RealBusClient();

    std::shared_ptr<Reply> reply;
    ASSERT_EQ(requester->request(Message::create(L"q", L"t", L"{}"), reply, 50ms), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(reply->wait(), ReplyTimedOut);
    EXPECT_FALSE(reply->message());
    // The stored answer is consumed by the first wait, so a second wait reports failure.
    EXPECT_EQ(reply->wait(), ReplyFailed);  // the answer was read once

    std::shared_ptr<Reply> slow;
    ASSERT_EQ(requester->request(Message::create(L"q", L"t", L"{}"), slow, 5000ms), MODULE_STATUS_SUCCESS);
    // waitFor's own deadline only ends the local wait; the reply stays pending because the bus has
    // not timed out yet.
    EXPECT_EQ(slow->waitFor(20ms), ReplyPending);
    EXPECT_EQ(slow->waitFor(0ms), ReplyPending);
    EXPECT_EQ(slow->status(), ReplyPending);
    EXPECT_FALSE(Find(L"Reply waitFor timed out. Returning.").empty());
}

TEST_F(MessageBusClientTest, RequestWithoutSubscribersAndReplyForAnUnknownIndex) {
    auto requester = RealBusClient();
    std::shared_ptr<Reply> reply;
    // With no subscriber for the name the request is refused at once and the reply is left unset.
    EXPECT_EQ(requester->request(Message::create(L"nobody.listens", L"t", L"{}"), reply, 1000ms),
              MODULE_STATUS_NO_SUBSCRIBERS);
    EXPECT_FALSE(reply);
    EXPECT_FALSE(Find(L"Failed to make request. Error code 2147483662.").empty());

    auto shim = std::make_shared<RecordingShim>();
    MessageBusClient client(shim, nullptr);
    std::shared_ptr<Reply> pending;
    ASSERT_EQ(client.request(Message::create(L"q", L"t", L"{}"), pending, 1000ms), MODULE_STATUS_SUCCESS);
    // Index 12345 matches no pending reply, so the handler reports NOT_FOUND and logs it.
    EXPECT_EQ(MessageBusShimImpl::EngineReplyHandler(shim->replyContext, 12345, nullptr, nullptr, nullptr, nullptr, 0),
              MODULE_STATUS_NOT_FOUND);
    EXPECT_FALSE(Find(L"Reply index not found. Returning").empty());
    // A bus failure other than a time-out reads as 3.
    EXPECT_EQ(MessageBusShimImpl::EngineReplyHandler(shim->replyContext, 0, nullptr, nullptr, nullptr, nullptr,
                                                     MODULE_STATUS_UNSUCCESSFUL),
              MODULE_STATUS_SUCCESS);
    EXPECT_EQ(pending->wait(), ReplyFailed);
}

TEST_F(MessageBusClientTest, DestroyingTheClientFailsItsOutstandingReplies) {
    Inbox ignored;
    auto silent = RealBusClient();
    silent->subscribe(L"q", ignored.Callback());
    auto requester = RealBusClient();
    std::shared_ptr<Reply> reply;
    ASSERT_EQ(requester->request(Message::create(L"q", L"t", L"{}"), reply, 60000ms), MODULE_STATUS_SUCCESS);
    // Destroying the client while the 60 s request is outstanding fails its reply, so wait returns
    // at once instead of waiting out the time-out.
    requester.reset();
    EXPECT_EQ(reply->wait(), ReplyFailed);
}

TEST_F(MessageBusClientTest, AliasesGroupSubscriptionsAndPatternsMatchWholeNames) {
    Inbox inbox;
    auto subscriber = RealBusClient();
    auto publisher = RealBusClient();
    // Both the exact subscription and the pattern share the alias "both", so one unsubscribe
    // removes them together.
    ASSERT_EQ(subscriber->subscribe(L"x", L"both", inbox.Callback()), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(subscriber->subscribeFilter(L"y\\.[0-9]+", L"both", inbox.Callback()), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(subscriber->subscribe(L"end", inbox.Callback()), MODULE_STATUS_SUCCESS);
    // An invalid pattern throws from subscribeFilter itself.
    EXPECT_THROW(subscriber->subscribeFilter(L"(", inbox.Callback()), std::regex_error);

    for (const wchar_t* name : {L"x", L"y.12", L"y.12z", L"zy.1", L"end"})
        publisher->publish(Message::create(name, L"t", L"{}"));
    auto got = inbox.WaitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->name(), L"x");
    EXPECT_EQ(got[1]->name(), L"y.12");
    EXPECT_EQ(got[2]->name(), L"end");

    EXPECT_EQ(subscriber->unsubscribe(L"both"), MODULE_STATUS_SUCCESS);
    // An alias never used still reports success, but logs that no subscription was found.
    EXPECT_EQ(subscriber->unsubscribe(L"never.subscribed"), MODULE_STATUS_SUCCESS);
    EXPECT_FALSE(Find(L"Subscription not found. Alias: never.subscribed.").empty());
    for (const wchar_t* name : {L"x", L"y.1", L"end"}) publisher->publish(Message::create(name, L"t", L"{}"));
    got = inbox.WaitFor(4);
    ASSERT_EQ(got.size(), 4u);
    // Only "end" arrives after the unsubscribe, as the fourth message overall; x and y.1 went
    // nowhere.
    EXPECT_EQ(got[3]->name(), L"end");  // x and y.1 went nowhere
}

TEST_F(MessageBusClientTest, SessionFilterDropsOnlyOtherSessionsMessages) {
    // The bus stamps this process's own session into messages that carry none.
    std::uint32_t real = 0;
    ProcessAPI().ProcessIdToSessionId(ProcessAPI().GetCurrentProcessId(), &real);
    // If this process reports session 0, 7 is used instead, so "own" stays distinct from the
    // session-less case.
    const std::int32_t own = real != 0 ? static_cast<std::int32_t>(real) : 7;
    Inbox mine, all;
    auto publisher = RealBusClient();
    auto filtered = RealBusClient(std::make_shared<SessionProcess>(own));
    // A client reporting session 0 does not filter, so it receives all four messages.
    auto unfiltered = RealBusClient(std::make_shared<SessionProcess>(0));
    EXPECT_EQ(filtered->sessionId(), static_cast<std::uint32_t>(own));
    filtered->subscribe(L"s", mine.Callback(), kSessionFiltered);
    unfiltered->subscribe(L"s", all.Callback(), kSessionFiltered);

    struct Case {
        const wchar_t* payload;
        std::uint16_t version;
        std::int32_t session;
    } cases[] = {{L"own", 2, own}, {L"other", 2, own + 2}, {L"v1", 1, own + 2}, {L"none", 2, 0}};
    for (const auto& c : cases) {
        auto m = Message::create(L"s", L"t", c.payload);
        m->header()->sessionId = c.session;
        if (c.version == 1) {
            m->header()->headerVersion = 1;
            // The version 1 header is published with its total size reduced by 8.
            m->header()->totalSize -= 8;
        }
        ASSERT_EQ(publisher->publish(m), MODULE_STATUS_SUCCESS);
    }
    std::vector<std::wstring> seen;
    for (const auto& m : mine.WaitFor(3)) seen.push_back(m->payload());
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"own", L"v1", L"none"}));
    EXPECT_EQ(all.WaitFor(4).size(), 4u);
}

TEST_F(MessageBusClientTest, CallbackFailuresBecomeAStatusForTheBus) {
    MessageCallback throwing = [](MessagePtr) -> std::uint32_t { throw std::runtime_error("boom"); };
    MessageHeader header = DefaultMessageHeader();
    // An exception from a subscriber is caught in the handler and returned to the bus as
    // UNKNOWN_EXCEPTION.
    EXPECT_EQ(MessageBusShimImpl::EngineMessageHandler(&throwing, &header, u"n", u"s", u"p"),
              MODULE_STATUS_UNKNOWN_EXCEPTION);
    MessageCallback echo = [](MessagePtr m) -> std::uint32_t { return m->name() == L"n" ? 5 : 6; };
    // Otherwise the subscriber's own return value is passed back unchanged.
    EXPECT_EQ(MessageBusShimImpl::EngineMessageHandler(&echo, &header, u"n", u"s", u"p"), 5u);
    // The reply handler refuses a null context.
    EXPECT_EQ(MessageBusShimImpl::EngineReplyHandler(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0),
              MODULE_STATUS_INVALID_PARAMETER);

    // Through the real bus: a throwing subscriber does not stop later deliveries.
    Inbox inbox;
    auto subscriber = RealBusClient();
    auto publisher = RealBusClient();
    subscriber->subscribe(L"t", [](MessagePtr) -> std::uint32_t { throw std::runtime_error("boom"); });
    subscriber->subscribe(L"t", L"second", inbox.Callback());
    publisher->publish(Message::create(L"t", L"s", L"1"));
    publisher->publish(Message::create(L"t", L"s", L"2"));
    // Both messages reach the second subscription, so the throwing first one did not stop
    // delivery.
    EXPECT_EQ(inbox.WaitFor(2).size(), 2u);
}

TEST_F(MessageBusClientTest, LocalDeliveryReachesMatchingSubscriptionsInOrder) {
    auto client = RealBusClient();
    std::vector<int> order;
    // deliverLocally calls matching subscribers on the calling thread, so order can be checked as
    // soon as it returns.
    client->subscribeFilter(L"d.*", [&](MessagePtr) -> std::uint32_t {
        order.push_back(1);
        return 0;
    });
    client->subscribe(L"direct", L"alias", [&](MessagePtr) -> std::uint32_t {
        order.push_back(2);
        return 0;
    });
    client->subscribe(L"other", [&](MessagePtr) -> std::uint32_t {
        order.push_back(3);
        return 0;
    });
    EXPECT_EQ(client->deliverLocally(Message::create(L"direct", L"host", L"{}")), MODULE_STATUS_SUCCESS);
    // The pattern subscription and the aliased exact one ran in the order they were added; "other"
    // was skipped.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // A huge name (matching it against "d.*" once overflowed the stack) reaches exact names only.
    const std::wstring huge = L"d" + std::wstring(300000, L'x');
    client->subscribe(huge, [&](MessagePtr) -> std::uint32_t {
        order.push_back(4);
        return 0;
    });
    // A 300001-character name is kept from pattern matching, so only its exact subscription (4)
    // runs and the skip is logged once.
    EXPECT_EQ(client->deliverLocally(Message::create(huge, L"host", L"{}")), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(Find(L"Message name of 300001 characters is not matched against patterns").size(), 1u);
}

TEST_F(MessageBusClientTest, GetInstanceIsNullWhenTheLibraryIsNotBesideTheExecutable) {
    // getInstance looks for the bus library beside the executable; not finding it yields null and
    // a logged load failure.
    EXPECT_EQ(MessageBusClient::getInstance(), nullptr);
    EXPECT_FALSE(
        Find(L"Failed to create message bus client. Caught ModuleException - what: Failed to load library.").empty());
}

}  // namespace
