/*
 * Tests CQueueHandlerTemplate over pairs of strings; each element is a shared pair of an enqueue
 * time in ticks and a payload. The fixture captures log output, and Find checks the messages for a
 * truncated age limit, dropped stale elements and elements left at destruction. Other tests cover
 * Push versus PushFront ordering and wake-ups, Quit taking precedence over queued elements, the
 * auto-reset signal shared by Push and Quit, and Wait dispatching window timer messages while it
 * blocks.
 */
#include "support/queue/QueueHandlerTemplate.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "platform/window/MessageQueue.h"
#include "tests/testing/CaptureBackend.h"

using namespace Zentra::Analytics;
using namespace std::chrono_literals;

namespace {

using PairQueue = CQueueHandlerTemplate<std::pair<std::wstring, std::wstring>>;
// Multiplying an age in seconds by this gives the tick offset subtracted from QueueTimeNow.
constexpr std::int64_t kTicksPerSecond = 10000000;

class QueueHandlerTemplateTest : public Lodestar::Testing::LoggerTest {};

// Stamps the element ageSeconds in the past with an empty second string. For example, 86401 lands
// one second past a one-day limit.
PairQueue::Element Aged(std::wstring value, std::int64_t ageSeconds) {
    return std::make_shared<std::pair<std::int64_t, std::pair<std::wstring, std::wstring>>>(
        QueueTimeNow() - ageSeconds * kTicksPerSecond, std::make_pair(std::move(value), std::wstring()));
}

TEST_F(QueueHandlerTemplateTest, AgeLimitAboveOneDayIsTruncatedAndOldElementsAreDropped) {
    // 100000 seconds exceeds the one-day cap of 86400, so the constructor logs once at level 2 and
    // keeps 86400.
    PairQueue queue(100000);
    EXPECT_EQ(queue.MaxAge(), 86400);
    const auto truncated = Find(L"duration 100000 seconds > maximum(86400) : Truncating to 86400 seconds");
    ASSERT_EQ(truncated.size(), 1u);
    EXPECT_EQ(truncated[0].level, 2u);
    EXPECT_NE(truncated[0].function.find("CQueueHandlerTemplate<struct std::pair<"), std::string::npos);

    // stale is 86401 seconds old and fresh is 86000. GetNextMsg drops stale with a level-3 log and
    // returns fresh, with its age in seconds.
    queue.Push(Aged(L"stale", 86401));
    queue.Push(Aged(L"fresh", 86000));
    PairQueue::Element out;
    float age = 0;
    ASSERT_TRUE(queue.GetNextMsg(out, age));
    EXPECT_EQ(out->second.first, L"fresh");
    // The lower bound leaves room for the time that passes between Aged and the read.
    EXPECT_GT(age, 85990.0f);
    const auto dropped = Find(L"Message exceeded queue time. Message will be dropped");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, 3u);
    EXPECT_FALSE(queue.GetNextMsg(out, age));
}

TEST_F(QueueHandlerTemplateTest, WithoutLimitNothingExpiresAndOrderIsKept) {
    // The default constructor sets no age limit, so a ten-day-old element is still delivered.
    PairQueue queue;
    queue.Push(Aged(L"a", 10 * 86400));
    queue.Push(Aged(L"b", 0));
    queue.PushFront(Aged(L"front", 0));
    PairQueue::Element out;
    float age = -1;
    std::wstring seen;
    while (queue.GetNextMsg(out, age)) seen += out->second.first + L",";
    // PushFront puts its element ahead of earlier pushes, while Push appends.
    EXPECT_EQ(seen, L"front,a,b,");
    EXPECT_TRUE(Find(L"exceeded").empty());
}

TEST_F(QueueHandlerTemplateTest, QuitTakesPrecedenceAndElementsSurviveIt) {
    PairQueue queue;
    EXPECT_EQ(queue.GetState(), QueueEmpty);
    queue.Push(Aged(L"x", 0));
    EXPECT_EQ(queue.GetState(), QueueHasMessages);
    // Quit is reported even while an element is queued, and Wait returns it at once. ResetQuit
    // restores the queued state without losing the element.
    queue.Quit();
    EXPECT_EQ(queue.GetState(), QueueQuit);
    EXPECT_EQ(queue.Wait(5.0f), QueueQuit);
    queue.ResetQuit();
    EXPECT_EQ(queue.GetState(), QueueHasMessages);
}

TEST_F(QueueHandlerTemplateTest, ElementsPushedJustBeforeQuitWakeTheNextConsumer) {
    // Push and Quit signal the one auto-reset event between them; the wait that sees the quit
    // consumes it. After ResetQuit the next wait must still see the waiting element at once.
    PairQueue queue;
    queue.Push(Aged(L"late", 0));
    queue.Quit();
    EXPECT_EQ(queue.Wait(30.0f), QueueQuit);
    queue.ResetQuit();
    auto next = std::async(std::launch::async, [&] { return queue.Wait(120.0f); });
    // The 30-second bound turns a missed wake-up into a failure instead of a 120-second sleep.
    ASSERT_EQ(next.wait_for(30s), std::future_status::ready) << "the restarted consumer slept on a queued element";
    EXPECT_EQ(next.get(), QueueHasMessages);
}

TEST_F(QueueHandlerTemplateTest, PushWakesTheWaiterButPushFrontDoesNot) {
    PairQueue queue;
    queue.PushFront(Aged(L"quiet", 0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.Wait(0.2f), QueueHasMessages);  // by time-out: nothing signalled
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

    // Push from another thread does signal, so this Wait ends well before its 30-second limit.
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        queue.Push(Aged(L"loud", 0));
    });
    EXPECT_EQ(queue.Wait(30.0f), QueueHasMessages);
    producer.join();
}

// Counts WM_TIMER messages into the int stored in the window's user data and passes every other
// message to the default procedure.
LRESULT CountTicks(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        ++*reinterpret_cast<int*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(QueueHandlerTemplateTest, TimerMessagesAreDispatchedDuringWaitWithoutWakingIt) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &CountTicks;
    wc.lpszClassName = L"QueueHandlerTemplateTestTimerWindow";
    const ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(atom, 0);
    HWND window =
        CreateWindowExW(0, MAKEINTATOM(atom), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    int ticks = 0;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&ticks));
    // A 20 ms timer fires several times during the 200 ms before the push. At least two counted
    // ticks show that Wait dispatched messages without returning.
    ASSERT_NE(SetTimer(window, 1, 20, nullptr), 0u);

    // Ticks are dispatched inside the wait; only the pushed element ends it.
    PairQueue queue;
    std::thread producer([&] {
        std::this_thread::sleep_for(200ms);
        queue.Push(Aged(L"wake", 0));
    });
    EXPECT_EQ(queue.Wait(30.0f), QueueHasMessages);
    producer.join();
    EXPECT_GE(ticks, 2);
    // Destroying the window while ticks is still in scope stops further writes through the stored
    // pointer.
    DestroyWindow(window);
    UnregisterClassW(MAKEINTATOM(atom), nullptr);
}

// The destructor logs how many elements were never taken.
TEST_F(QueueHandlerTemplateTest, DestroyingAQueueReportsWhatWasLeft) {
    {
        PairQueue queue;
        queue.Push(Aged(L"a", 0));
        queue.Push(Aged(L"b", 0));
    }
    EXPECT_EQ(Find(L"Clearing queue with 2 message(s) not processed").size(), 1u);
}

}  // namespace
