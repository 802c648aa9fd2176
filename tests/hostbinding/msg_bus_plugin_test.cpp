// The "msgbus" plugin over the real bus and the engine's event queue: the JSON texts it queues and
// answers, and every method without a client.
#include <gtest/gtest.h>

#include "engine/QueueHandlerScriptableObject.h"
#include "hostbinding/MsgBusPlugin.h"
#include "tests/hostbinding/BusTestSupport.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

namespace {

using namespace Zentra;
using namespace std::chrono_literals;
using Lodestar::Testing::RealBusClient;
using Zentra::Analytics::CEventQueue;
using Zentra::Analytics::CMsgBusPlugin;
using Zentra::Script::ScriptVariable;

// ok records whether Execute accepted the call at all, kept apart from result because an accepted
// call can still return false.
struct Call {
    bool ok;
    ScriptVariable result;
};

Call Invoke(CMsgBusPlugin& plugin, const wchar_t* method, std::vector<ScriptVariable> args) {
    Call call;
    // An empty argument list is passed as nullptr rather than as the data pointer of an empty
    // vector.
    call.ok = plugin.Execute(method, call.result, static_cast<std::uint32_t>(args.size()),
                             args.empty() ? nullptr : args.data());
    return call;
}

// Both helpers require an accepted call with a Bool result, so a rejected call never counts as
// false.
bool IsTrue(const Call& c) { return c.ok && c.result.kind == Script::Bool && c.result.boolVal; }
bool IsFalse(const Call& c) { return c.ok && c.result.kind == Script::Bool && !c.result.boolVal; }
std::wstring Text(const Call& c) {
    return c.ok && c.result.kind == Script::String ? std::wstring(c.result.Text()) : L"<none>";
}

// Takes up to `count` entries from the queue, waiting at most 5 s.
std::vector<std::wstring> Drain(CEventQueue& queue, std::size_t count) {
    std::vector<std::wstring> texts;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The loop stops at count entries or at the deadline, so a missing message shows up as a
    // shorter list instead of a hang.
    while (texts.size() < count && std::chrono::steady_clock::now() < deadline) {
        CEventQueue::Element element;
        float age = 0;
        if (queue.GetNextMsg(element, age)) {
            texts.emplace_back(element->second.Text());
        } else {
            // An empty queue is waited on for 0.1 s instead of polled in a tight loop.
            queue.Wait(0.1f);
        }
    }
    return texts;
}

class MsgBusPluginTest : public Lodestar::Testing::LoggerTest {
protected:
    // One queue per test, handed to Initialize as the scriptable object that received messages are
    // pushed into.
    std::shared_ptr<CEventQueue> queue_ = std::make_shared<CEventQueue>();
    Lodestar::Testing::TempRoot root_;
};

TEST_F(MsgBusPluginTest, ReceivedMessagesAreQueuedAsJsonTextAndEachNameOnce) {
    CMsgBusPlugin receiver(RealBusClient());
    CMsgBusPlugin sender(RealBusClient());
    EXPECT_EQ(Text(Invoke(receiver, L"GetName", {})), L"MessageBusPlugin");
    EXPECT_EQ(Text(Invoke(receiver, L"GetVersion", {})), L"2");

    // Before Initialize, Subscribe and Publish are accepted but return false, and Publish logs
    // why.
    EXPECT_TRUE(IsFalse(Invoke(receiver, L"Subscribe", {L"a"})));  // no queue handler yet
    EXPECT_TRUE(IsFalse(Invoke(sender, L"Publish", {L"a", L"{}"})));
    EXPECT_FALSE(Find(L"Queuehandler is not initialized. Will not publish.").empty());
    // A null object returns false, while a missing argument or a string instead of an object
    // rejects the call.
    EXPECT_TRUE(
        IsFalse(Invoke(receiver, L"Initialize", {ScriptVariable(std::shared_ptr<Script::IScriptableObject>())})));
    EXPECT_FALSE(Invoke(receiver, L"Initialize", {}).ok);
    EXPECT_FALSE(Invoke(receiver, L"Initialize", {L"queue"}).ok);

    EXPECT_TRUE(IsTrue(Invoke(receiver, L"Initialize", {ScriptVariable(queue_)})));
    EXPECT_TRUE(IsTrue(Invoke(sender, L"Initialize", {ScriptVariable(queue_)})));
    EXPECT_TRUE(IsTrue(Invoke(receiver, L"Subscribe", {L"a"})));
    // Subscribing to a name a second time returns false.
    EXPECT_TRUE(IsFalse(Invoke(receiver, L"Subscribe", {L"a"})));
    EXPECT_TRUE(IsTrue(Invoke(receiver, L"Subscribe", {L"say \"hi\""})));
    EXPECT_TRUE(IsTrue(Invoke(sender, L"Publish", {L"a", L"{\"x\":1}"})));
    EXPECT_TRUE(IsTrue(Invoke(sender, L"Publish", {L"say \"hi\"", L"[1,\"\U0001F600\"]"})));

    // Each entry wraps the message name and its parsed payload in a type and version envelope; the
    // quotes in the name are escaped, while the emoji passes through as it is.
    EXPECT_EQ(
        Drain(*queue_, 2),
        (std::vector<std::wstring>{
            L"{\"type\":\"MessageBusPlugin\",\"version\":\"2\",\"payload\":{\"name\":\"a\",\"payload\":{\"x\":1}}}",
            L"{\"type\":\"MessageBusPlugin\",\"version\":\"2\",\"payload\":{\"name\":\"say \\\"hi\\\"\","
            L"\"payload\":[1,\"\U0001F600\"]}}",
        }));

    // Unsubscribing frees the name, so Subscribe succeeds for it again.
    EXPECT_TRUE(IsTrue(Invoke(receiver, L"Unsubscribe", {L"a"})));
    EXPECT_TRUE(IsTrue(Invoke(receiver, L"Subscribe", {L"a"})));  // may subscribe again afterwards
    // Publish with only a name is rejected and logs "Invalid parameters".
    EXPECT_FALSE(Invoke(receiver, L"Publish", {L"a"}).ok);
    EXPECT_FALSE(Find(L"Invalid parameters").empty());
}

TEST_F(MsgBusPluginTest, RequestAnswersAsJson) {
    Lodestar::Testing::Inbox ignored;
    auto responder = RealBusClient();
    MessageBusClient* self = responder.get();
    // The responder answers each echo request with its own payload under the name echo.reply.
    responder->subscribe(L"echo", [self](MessagePtr m) -> std::uint32_t {
        return self->publish(m->createReply(L"echo.reply", L"responder", m->payload()));
    });
    // The silent subscriber takes requests but never answers, so requests to it end in a time-out.
    responder->subscribe(L"silent", ignored.Callback());

    // The bus waits 200 ms for replies here.
    CMsgBusPlugin plugin(RealBusClient(), 200ms);
    // The reply payload is parsed and written back compactly, so whitespace disappears and text
    // that is not JSON becomes null.
    EXPECT_EQ(Text(Invoke(plugin, L"Request", {L"echo", L"{ \"a\" : [1, 2] }"})),
              L"{\"name\":\"echo.reply\",\"payload\":{\"a\":[1,2]}}");
    EXPECT_EQ(Text(Invoke(plugin, L"Request", {L"echo", L"not json"})), L"{\"name\":\"echo.reply\",\"payload\":null}");
    // Any depth of nesting in a reply is copied through without recursion, or refused as it is.
    const std::wstring deep = std::wstring(100'000, L'[') + std::wstring(100'000, L']');
    // Balanced nesting 100,000 deep comes back whole, while the unbalanced version becomes null.
    EXPECT_EQ(Text(Invoke(plugin, L"Request", {L"echo", deep})),
              L"{\"name\":\"echo.reply\",\"payload\":" + deep + L"}");
    EXPECT_EQ(Text(Invoke(plugin, L"Request", {L"echo", std::wstring(100'000, L'[')})),
              L"{\"name\":\"echo.reply\",\"payload\":null}");
    // With no subscriber the result is noSubscribers, and the silent name gives timeout after the
    // bus wait, with a log entry.
    EXPECT_EQ(Text(Invoke(plugin, L"Request", {L"nobody", L"{}"})), L"{\"error\":\"noSubscribers\"}");
    EXPECT_EQ(Text(Invoke(plugin, L"Request", {L"silent", L"{}"})), L"{\"error\":\"timeout\"}");
    EXPECT_FALSE(Find(L"Request silent timed out.").empty());
    // A script limit that ends first (0: no wait at all) is not the bus's time-out.
    EXPECT_EQ(Text(Invoke(plugin, L"Request", {L"silent", L"{}", std::int32_t{0}})), L"{\"error\":\"errUnknown\"}");
    EXPECT_FALSE(Find(L"Unexpected reply status 1").empty());
    EXPECT_FALSE(Invoke(plugin, L"Request", {L"echo", L"{}", L"1"}).ok);
}

TEST_F(MsgBusPluginTest, ScriptTimeoutShorterThanTheBusWaitGivesErrUnknown) {
    Lodestar::Testing::Inbox ignored;
    auto responder = RealBusClient();
    responder->subscribe(L"silent", ignored.Callback());
    // The script limit of 1 ends well before the 5 s bus wait, and the bounds of 900 ms and 4 s
    // show that it ended the wait.
    CMsgBusPlugin plugin(RealBusClient());  // the bus waits 5 s
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Text(Invoke(plugin, L"Request", {L"silent", L"{}", std::int32_t{1}})), L"{\"error\":\"errUnknown\"}");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 4s);
}

TEST_F(MsgBusPluginTest, WithoutABusEveryMethodFails) {
    // Initialize needs only the queue, so it succeeds, but every bus method fails and nothing
    // reaches the queue.
    CMsgBusPlugin plugin{CMsgBusPlugin::NoClient{}};
    EXPECT_TRUE(IsTrue(Invoke(plugin, L"Initialize", {ScriptVariable(queue_)})));
    EXPECT_TRUE(IsFalse(Invoke(plugin, L"Publish", {L"a", L"{}"})));
    EXPECT_FALSE(Invoke(plugin, L"Request", {L"a", L"{}"}).ok);
    EXPECT_TRUE(IsFalse(Invoke(plugin, L"Subscribe", {L"a"})));
    EXPECT_TRUE(IsFalse(Invoke(plugin, L"Unsubscribe", {L"a"})));
    EXPECT_FALSE(Find(L"Msg bus instance is not initialized. Will not subscribe.").empty());
    EXPECT_EQ(queue_->GetState(), Zentra::Analytics::QueueEmpty);

    // The default constructor finds no bus library beside this test program either.
    CMsgBusPlugin opened;
    // Unsubscribe returns false on the default-built plugin as well.
    EXPECT_TRUE(IsFalse(Invoke(opened, L"Unsubscribe", {L"a"})));
}

TEST_F(MsgBusPluginTest, DestructionUnsubscribesAndReportsWhatIsLeft) {
    auto client = RealBusClient();
    {
        // The plugin lives only in this block, so the log and the requests below see it after
        // destruction.
        CMsgBusPlugin plugin(client);
        Invoke(plugin, L"Initialize", {ScriptVariable(queue_)});
        Invoke(plugin, L"Subscribe", {L"one"});
        Invoke(plugin, L"Subscribe", {L"two"});
    }
    // Both names were unsubscribed on destruction, so the log reports 0 left and requests for
    // either name find no subscriber within 100 ms.
    EXPECT_FALSE(Find(L"MessageBusPlugin shutting down with 0 messages subscribed to.").empty());
    auto publisher = RealBusClient();
    std::shared_ptr<Reply> reply;
    EXPECT_EQ(publisher->request(Message::create(L"one", L"t", L"{}"), reply, 100ms), MODULE_STATUS_NO_SUBSCRIBERS);
    EXPECT_EQ(publisher->request(Message::create(L"two", L"t", L"{}"), reply, 100ms), MODULE_STATUS_NO_SUBSCRIBERS);
}

}  // namespace
