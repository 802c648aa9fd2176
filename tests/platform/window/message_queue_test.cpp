/*
 * Checks the window-message, timer and event behaviour of the API that MessageQueue.h brings in,
 * using GoogleTest. Each fixture test registers a uniquely named window class whose procedure
 * appends the messages it handles to a Recorder. The test can then create a message-only window
 * tied to that recorder, and TearDown destroys the window before it unregisters the class.
 * PumpUntil drives the calling thread's queue until a condition on the recorder holds or a
 * deadline passes, so tests can wait for messages posted from other threads and for timer ticks.
 * One test without the fixture covers auto-reset and manual-reset events.
 */
#include "platform/window/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records every message the test window's procedure sees.
struct Recorder {
    // Message numbers in the order the procedure handled them, including the creation and
    // destruction messages.
    std::vector<UINT> messages;
    // The wParam of each WM_TIMER, which carries the timer id given to SetTimer, so tests can
    // check which timer fired.
    std::vector<WPARAM> timerIds;
    // Returned for WM_NCCREATE; setting it to FALSE makes window creation fail, as
    // RefusedCreationFails relies on.
    LRESULT ncCreateAnswer = TRUE;
};

// Messages that arrive before a recorder is found fall through to DefWindowProcW and are not
// recorded.
LRESULT CALLBACK_Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* rec = reinterpret_cast<Recorder*>(
        message == WM_NCCREATE || message == WM_CREATE ? lParam : GetWindowLongPtrW(window, GWLP_USERDATA));
    // Saving the pointer in the window's user data on WM_NCCREATE is what lets every later
    // message, which has no creation parameter, find the same recorder.
    if (message == WM_NCCREATE && rec != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    if (rec == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    rec->messages.push_back(message);
    if (message == WM_TIMER) rec->timerIds.push_back(wParam);
    // Every other recorded message returns 0, including WM_CREATE, which lets creation go on.
    if (message == WM_NCCREATE) return rec->ncCreateAnswer;
    return 0;
}

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter gives each test its own class name, such as MessageQueueTest_1 and then
        // MessageQueueTest_2, so registering never collides with a class from an earlier test in
        // the same process.
        static std::atomic<int> counter{0};
        name_ = L"MessageQueueTest_" + std::to_wstring(++counter);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &CALLBACK_Record;
        wc.lpszClassName = name_.c_str();
        atom_ = RegisterClassExW(&wc);
        ASSERT_NE(atom_, 0);
    }
    void TearDown() override {
        // The window must go first: UnregisterClassW fails with ERROR_CLASS_HAS_WINDOWS while a
        // window of the class exists, as the first test shows.
        if (window_ != nullptr) DestroyWindow(window_);
        EXPECT_TRUE(UnregisterClassW(MAKEINTATOM(atom_), nullptr));
    }
    HWND Create() {
        // HWND_MESSAGE makes a message-only window, so no size or style matters. The recorder is
        // passed as the creation parameter, and the handle is kept in window_ so TearDown can
        // destroy it.
        window_ = CreateWindowExW(0, MAKEINTATOM(atom_), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, &rec_);
        return window_;
    }
    // Pumps the calling thread's queue until `until` is true or `limit` passes.
    template <typename Pred>
    bool PumpUntil(Pred until, std::chrono::milliseconds limit = 5s) {
        // A single deadline bounds the whole loop, however many wake-ups happen before it.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!until()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // Running out of time reports false, so callers can ASSERT on the result instead of
            // hanging.
            if (left <= 0ms) return false;
            // With no handles, the wait returns WAIT_OBJECT_0 only when input arrives. It then
            // drains every queued message before re-checking `until`. A timeout simply loops back
            // to the deadline check.
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT) ==
                WAIT_OBJECT_0) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            }
        }
        return true;
    }

    std::wstring name_;
    ATOM atom_ = 0;
    HWND window_ = nullptr;
    Recorder rec_;
};

TEST_F(MessageQueueTest, ClassesAreUniqueCaseInsensitiveAndHeldByTheirWindows) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &CALLBACK_Record;
    std::wstring upper = name_;
    // An upper-cased copy of the registered name shows that class names are compared without
    // regard to case: registering it fails as a duplicate.
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    wc.lpszClassName = upper.c_str();
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    ASSERT_NE(Create(), nullptr);
    // The class cannot be removed while the window created just before still uses it.
    EXPECT_FALSE(UnregisterClassW(name_.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(MessageQueueTest, WindowLifecycleSendsCreateAndDestroyMessagesAndDropsQueuedOnes) {
    HWND w = Create();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    ASSERT_TRUE(PostMessageW(w, WM_USER, 1, 2));
    ASSERT_NE(SetTimer(w, 7, 10, nullptr), 0u);
    EXPECT_TRUE(DestroyWindow(w));
    // Cleared so TearDown does not destroy the same handle a second time.
    window_ = nullptr;
    // The creation and destruction messages are sent straight to the procedure. Neither the posted
    // WM_USER nor the timer ever reaches it.
    EXPECT_EQ(rec_.messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(w));
    // 20 ms covers two 10 ms timer periods, so a timer that outlived its window would have a tick
    // due here.
    std::this_thread::sleep_for(20ms);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(DestroyWindow(w));
}

TEST_F(MessageQueueTest, RefusedCreationFails) {
    rec_.ncCreateAnswer = FALSE;
    // Refusing WM_NCCREATE yields a null handle, yet the window is still torn down with
    // WM_NCDESTROY last.
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(rec_.messages.back(), WM_NCDESTROY);
}

TEST_F(MessageQueueTest, PostedMessagesFromAnotherThreadWakeTheOwnerAndArriveInOrder) {
    HWND w = Create();
    ASSERT_NE(w, nullptr);
    std::thread poster([w] {
        // Posting only after 20 ms means the owner is usually already blocked in PumpUntil's wait,
        // so the test shows that a cross-thread post wakes it.
        std::this_thread::sleep_for(20ms);
        for (WPARAM i = 0; i < 3; ++i) PostMessageW(w, WM_USER + static_cast<UINT>(i), i, 0);
    });
    // Five messages are expected: WM_NCCREATE and WM_CREATE from creation plus the three posted
    // ones.
    ASSERT_TRUE(PumpUntil([&] { return rec_.messages.size() >= 5; }));
    poster.join();
    EXPECT_EQ(rec_.messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_USER, WM_USER + 1, WM_USER + 2}));
}

TEST_F(MessageQueueTest, TimersFireOnlyWhilePumpingAndNeverQueueMissedTicks) {
    HWND w = Create();
    ASSERT_NE(w, nullptr);
    // With a window and an id of 5, SetTimer returns that same id.
    ASSERT_EQ(SetTimer(w, 5, 10, nullptr), 5u);
    std::this_thread::sleep_for(120ms);  // about eleven periods pass without pumping
    // No tick is handled while nobody pumps, however many periods have passed.
    EXPECT_EQ(rec_.timerIds.size(), 0u);
    MSG msg;
    int ticks = 0;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(msg.message, WM_TIMER);
        DispatchMessageW(&msg);
        ++ticks;
    }
    // The eleven or so elapsed periods collapse into one pending WM_TIMER rather than a backlog.
    EXPECT_EQ(ticks, 1);
    ASSERT_TRUE(PumpUntil([&] { return rec_.timerIds.size() >= 3; }));
    // Each tick's wParam is the timer id 5.
    EXPECT_EQ(rec_.timerIds, (std::vector<WPARAM>{5, 5, 5}));

    EXPECT_TRUE(KillTimer(w, 5));
    // A timer that is already killed cannot be killed again.
    EXPECT_FALSE(KillTimer(w, 5));
    // 30 ms is three former periods, so a surviving timer would have posted a tick by now.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, AnotherThreadCannotSetTimersOrDestroyTheWindow) {
    HWND w = Create();
    ASSERT_NE(w, nullptr);
    // Starting from 1 and TRUE shows that the other thread's calls really returned 0 and FALSE
    // rather than leaving the values untouched.
    UINT_PTR timer = 1;
    BOOL destroyed = TRUE;
    DWORD error = 0;
    std::thread other([&] {
        timer = SetTimer(w, 3, 10, nullptr);
        // The error is read right after SetTimer, before DestroyWindow can change it.
        error = GetLastError();
        destroyed = DestroyWindow(w);
    });
    other.join();
    EXPECT_EQ(timer, 0u);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(IsWindow(w));
}

TEST(EventTest, AutoResetAndManualResetEvents) {
    // The auto-reset event starts signalled; the manual-reset event below starts unsignalled.
    HANDLE autoEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(autoEvent, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);  // reset by the wait
    // A 10 ms wait times out because nothing has set the manual event yet.
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    std::thread setter([autoEvent] {
        std::this_thread::sleep_for(20ms);
        SetEvent(autoEvent);
    });
    // The infinite wait returns once the setter thread signals, about 20 ms later.
    EXPECT_EQ(WaitForSingleObject(autoEvent, INFINITE), WAIT_OBJECT_0);
    setter.join();

    EXPECT_TRUE(CloseHandle(autoEvent));
    EXPECT_TRUE(CloseHandle(manual));
    // Closing the same handle twice fails with ERROR_INVALID_HANDLE, and waiting on it afterwards
    // gives WAIT_FAILED.
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST_F(MessageQueueTest, SignalledEventsWinOverPendingInput) {
    HWND w = Create();
    ASSERT_NE(w, nullptr);
    // Only the second event starts signalled, and a message is queued right after, so both kinds
    // of readiness are present at once.
    HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    ASSERT_TRUE(PostMessageW(w, WM_USER, 0, 0));
    // Index 1 is reported although input is pending: signalled handles come before the queue.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    ResetEvent(events[1]);
    // With no event signalled, the result is WAIT_OBJECT_0 + count, here + 2, which means input is
    // waiting.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 2);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // Once the message is removed and no event is set, even a 10 ms wait times out.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    // Asking to wait for all handles together with queue input is expected to fail outright.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
    for (HANDLE e : events) CloseHandle(e);
}

}  // namespace
