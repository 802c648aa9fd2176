/*
 * Checks the script-callable Push on the event queue: it stores only its first argument, and an
 * empty call is refused and logged on both the Execute and ExecuteMethod paths. A name differing
 * only in case is not found. The stored value is handed back once by GetNextMsg.
 */
#include "engine/QueueHandlerScriptableObject.h"

#include "tests/testing/CaptureBackend.h"

using namespace Zentra::Analytics;
using Zentra::Script::ScriptVariable;

namespace {

class EventQueueTest : public Lodestar::Testing::LoggerTest {};

TEST_F(EventQueueTest, ScriptPushQueuesTheFirstArgumentOnly) {
    CEventQueue queue;
    ScriptVariable result;
    const ScriptVariable two[] = {ScriptVariable(1), ScriptVariable(L"ignored")};
    EXPECT_TRUE(queue.Execute(L"Push", result, 2, two));
    EXPECT_EQ(result.kind, Zentra::Script::Empty);
    // With no arguments, Execute reports false and ExecuteMethod reports E_INVALIDARG; each
    // attempt logs once, which is why two records are expected.
    EXPECT_FALSE(queue.Execute(L"Push", result, 0, nullptr));
    EXPECT_EQ(queue.ExecuteMethod(L"Push", result, 0, nullptr), E_INVALIDARG);
    const auto refused = Find(L"Invalid parameters");
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].function,
              "Zentra::Analytics::CQueueHandlerScriptableObject<struct Zentra::Script::ScriptVariable>::"
              "HandleJScriptFunc_Push");
    EXPECT_EQ(queue.ExecuteMethod(L"push", result, 1, two), E_NOTIMPL);

    CEventQueue::Element out;
    float age = 0;
    ASSERT_TRUE(queue.GetNextMsg(out, age));
    EXPECT_EQ(out->second.kind, Zentra::Script::Int);
    EXPECT_EQ(out->second.intVal, 1);
    EXPECT_FALSE(queue.GetNextMsg(out, age));
}

}  // namespace
