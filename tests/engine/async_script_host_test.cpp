/*
 * Tests the asynchronous script host, which runs a script given as text or as a file on its own
 * thread, calls its start function once, and then passes each posted event to its queue handler in
 * order. Each test installs a ScriptRecorder as the "Recorder" object. The script's Note calls
 * then become a list the test thread can wait for and compare, and Block lets a test hold the
 * script thread inside a handler. The tests pin down the order of start and events, what Terminate
 * waits for or interrupts, which events survive a stop, how bad arguments and script failures are
 * logged, and when the host counts as idle.
 */
#include "engine/AsyncScriptHost.h"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/scripting/JscEngine.h"
#include "tests/engine/ScriptRecorder.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

using namespace Zentra::Analytics;
using Lodestar::Testing::ScriptRecorder;
using Zentra::Script::ScriptVariable;
using namespace std::chrono_literals;

namespace {

// These entry-point names are passed to every initialize call, and the scripts below define
// functions with these names.
constexpr const wchar_t* kStart = L"tl_engine_start";
constexpr const wchar_t* kHandler = L"tl_engine_queuehandler";

// Members are built top down, so the temp root and the engine registration exist before SetUp
// creates the host.
class AsyncScriptHostTest : public Lodestar::Testing::LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        host_ = std::make_unique<CAsyncScriptHost>();
        // The object is added before any script runs, and scripts reach it as external.Recorder.
        host_->AddObject(L"Recorder", recorder_);
    }
    void TearDown() override {
        // Releasing first lets a script thread still parked in Block return before the host is
        // reset.
        recorder_->Release();
        host_.reset();
        LoggerTest::TearDown();
    }
    // A true result only means the script was accepted and its thread launched; the start
    // function's outcome is read later through StartResult or the notes.
    bool Run(const wchar_t* script) { return host_->InitializeFromContent(script, kStart, kHandler); }
    // Waits until the script thread has run its start function.
    bool WaitForStart() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        // This polls because StartResult offers no wait; the outcome leaves Pending once the start
        // function has been tried, whether it succeeded or failed.
        while (host_->StartResult() == CAsyncScriptHost::StartOutcome::Pending) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    Lodestar::Testing::TempRoot root_;
    Lodestar::Scripting::ScriptEngineRegistration engine_;
    std::shared_ptr<ScriptRecorder> recorder_ = std::make_shared<ScriptRecorder>();
    std::unique_ptr<CAsyncScriptHost> host_;
};

// The start function notes "started" and the handler notes each event, so the note list shows the
// order of start and events.
constexpr const wchar_t* kEcho =
    L"function tl_engine_start() { external.Recorder.Note('started'); }\n"
    L"function tl_engine_queuehandler(e) { external.Recorder.Note(e); }\n";

TEST_F(AsyncScriptHostTest, EventsPostedBeforeStartArriveInOrderAfterTheStartFunction) {
    // Events posted before Run stay queued and are delivered after the start function; the Int
    // event 2 comes back as "2" through ScriptRecorder::Text.
    host_->PostEvent(ScriptVariable(L"one"));
    host_->PostEvent(ScriptVariable(2));
    ASSERT_TRUE(Run(kEcho));
    EXPECT_TRUE(host_->IsInitialized());
    host_->PostEvent(ScriptVariable(L"three"));
    // The four notes are "started" plus three events, the last of them posted after
    // initialization.
    ASSERT_TRUE(recorder_->WaitForNotes(4));
    EXPECT_EQ(recorder_->Notes(), (std::vector<std::wstring>{L"started", L"one", L"2", L"three"}));
    // The start function's outcome is logged once, with 1 meaning it succeeded.
    EXPECT_EQ(Find(L"Executing initialize, Result: 1").size(), 1u);
    host_->Terminate();
    EXPECT_FALSE(host_->IsInitialized());
}

TEST_F(AsyncScriptHostTest, TheScriptCanQueueEventsForItself) {
    // A Push through external.EventQueue from the start function reaches the handler like a posted
    // event.
    ASSERT_TRUE(
        Run(L"function tl_engine_start() { external.EventQueue.Push('self'); }\n"
            L"function tl_engine_queuehandler(e) { external.Recorder.Note(e); }\n"));
    ASSERT_TRUE(recorder_->WaitForNotes(1));
    EXPECT_EQ(recorder_->Notes()[0], L"self");
}

TEST_F(AsyncScriptHostTest, TerminateWaitsForTheCurrentEventAndKeepsTheRestForTheNextStart) {
    ASSERT_TRUE(
        Run(L"function tl_engine_start() {}\n"
            L"function tl_engine_queuehandler(e) {\n"
            L"  if (e === 'slow') external.Recorder.Block();\n"
            L"  external.Recorder.Note(e);\n"
            L"}\n"));
    host_->PostEvent(ScriptVariable(L"slow"));
    // Waiting until the "slow" handler sits inside Block ensures the next two events queue behind
    // it and are not yet taken.
    ASSERT_TRUE(recorder_->WaitUntilBlocked());
    host_->PostEvent(ScriptVariable(L"second"));
    host_->PostEvent(ScriptVariable(L"third"));
    // Terminate runs on this thread and does not return while "slow" is blocked, so a second
    // thread releases it after 100 ms.
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        recorder_->Release();
    });
    host_->Terminate();  // returns once "slow" has been handled
    releaser.join();
    // Only "slow" is noted because the thread stopped before taking "second" and "third", which
    // stay queued.
    EXPECT_EQ(recorder_->Notes(), (std::vector<std::wstring>{L"slow"}));
    EXPECT_FALSE(host_->IsInitialized());
    EXPECT_EQ(host_->EventQueue()->GetState(), QueueHasMessages);

    // After the restart, the events left from the previous run arrive behind the new "started"
    // note, giving four notes in all.
    ASSERT_TRUE(Run(kEcho));
    ASSERT_TRUE(recorder_->WaitForNotes(4));
    EXPECT_EQ(recorder_->Notes(), (std::vector<std::wstring>{L"slow", L"started", L"second", L"third"}));
}

TEST_F(AsyncScriptHostTest, AnEventPostedJustBeforeTerminateArrivesAfterTheNextStart) {
    // The thread sleeps in its wait when the event and the stop come together; the restarted
    // thread must deliver the event without waiting for another push.
    for (int round = 0; round < 5; ++round) {
        // Five rounds give the post-then-stop race more chances to happen.
        ASSERT_TRUE(
            Run(L"function tl_engine_start() {}\n"
                L"function tl_engine_queuehandler(e) { external.Recorder.Note(e); }\n"));
        ASSERT_TRUE(WaitForStart());
        // Counting earlier rounds' notes makes the wait below look only for this round's event.
        const std::size_t before = recorder_->Notes().size();
        host_->PostEvent(ScriptVariable(round));
        host_->Terminate();
        ASSERT_TRUE(
            Run(L"function tl_engine_start() {}\n"
                L"function tl_engine_queuehandler(e) { external.Recorder.Note(e); }\n"));
        // before + 1 is this round's Int event, noted as decimal text; for example, round 3 yields
        // "3".
        ASSERT_TRUE(recorder_->WaitForNotes(before + 1, 20s)) << "round " << round;
        EXPECT_EQ(recorder_->Notes().back(), std::to_wstring(round));
        host_->Terminate();
    }
}

// With a 200 ms grace, Terminate waits and then interrupts the running JavaScript; the aborted
// handler is logged as a failed event, and "after" stays queued.
TEST_F(AsyncScriptHostTest, TerminateInterruptsAScriptThatNeverReturnsAfterTheGrace) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds back the signal JavaScriptCore's watchdog sends to running JIT code";
#endif
    host_->SetStopGrace(200ms);
    ASSERT_TRUE(
        Run(L"function tl_engine_start() {}\n"
            L"function tl_engine_queuehandler(e) {\n"
            L"  external.Recorder.Note(e);\n"
            L"  if (e === 'spin') for (;;) {}\n"
            L"}\n"));
    host_->PostEvent(ScriptVariable(L"spin"));
    host_->PostEvent(ScriptVariable(L"after"));
    // The "spin" note is made before the loop, so waiting for it ensures the handler is looping
    // when Terminate is called.
    ASSERT_TRUE(recorder_->WaitForNotes(1));
    host_->Terminate();  // returns: the loop is interrupted
    EXPECT_FALSE(host_->IsInitialized());
    // The log shows the grace from SetStopGrace(200ms) as 0.2 seconds.
    EXPECT_EQ(Find(L"The script has not returned from its current call after 0.2 seconds; interrupting it").size(), 1u);
    EXPECT_EQ(Find(L"Failed processing event.").size(), 1u);
    EXPECT_EQ(recorder_->Notes(), (std::vector<std::wstring>{L"spin"}));
    EXPECT_EQ(host_->EventQueue()->GetState(), QueueHasMessages);  // "after" waits for the next start
}

// Interrupting cannot end a native call, so Terminate keeps waiting and logging until Block
// returns.
TEST_F(AsyncScriptHostTest, TerminateKeepsReportingANativeCallThatDoesNotReturn) {
    host_->SetStopGrace(100ms);
    ASSERT_TRUE(
        Run(L"function tl_engine_start() {}\n"
            L"function tl_engine_queuehandler(e) { external.Recorder.Block(); }\n"));
    host_->PostEvent(ScriptVariable(L"x"));
    ASSERT_TRUE(recorder_->WaitUntilBlocked());
    // The releaser waits for the 0.3-second report, which proves the host keeps reporting after
    // the first one, and then lets Block return so Terminate can finish; the 30 s cap stops a
    // hang.
    std::thread releaser([&] {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (Find(L"Still waiting for the script thread after 0.3 seconds").empty() &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        recorder_->Release();
    });
    host_->Terminate();  // returns once the native call does
    releaser.join();
    EXPECT_EQ(Find(L"interrupting it").size(), 1u);
    // In time order, the interrupt follows the 0.1-second grace, one report at 0.2 seconds names
    // the native call, and plain reports such as the 0.3-second one follow while the wait goes on.
    EXPECT_EQ(Find(L"Still waiting for the script thread after 0.2 seconds; a native call that does not return "
                   L"cannot be interrupted")
                  .size(),
              1u);
    EXPECT_FALSE(Find(L"Still waiting for the script thread after 0.3 seconds").empty());
    EXPECT_FALSE(host_->IsInitialized());
}

TEST_F(AsyncScriptHostTest, BadArgumentsAndASecondInitializeAreRefused) {
    // An empty string and a null pointer are refused with different log lines, and each argument
    // has its own check.
    EXPECT_FALSE(host_->Initialize(L"", kStart, kHandler));
    EXPECT_EQ(Find(L"Script file path is empty").size(), 1u);
    EXPECT_FALSE(host_->Initialize(nullptr, kStart, kHandler));
    EXPECT_EQ(Find(L"Bad input parameter for scriptFile").size(), 1u);
    EXPECT_FALSE(host_->InitializeFromContent(L"", kStart, kHandler));
    EXPECT_EQ(Find(L"ScriptContent is empty").size(), 1u);
    EXPECT_FALSE(host_->InitializeFromContent(kEcho, L"", kHandler));
    EXPECT_EQ(Find(L"Script main entry point is empty").size(), 1u);
    EXPECT_FALSE(host_->InitializeFromContent(kEcho, kStart, nullptr));
    EXPECT_EQ(Find(L"Bad input parameter for initializeEntryPoint").size(), 1u);
    EXPECT_FALSE(host_->IsInitialized());

    host_->Terminate();  // nothing running: only the quit flag toggles
    // Nothing was posted, so the queue is still empty after this stop.
    EXPECT_EQ(host_->EventQueue()->GetState(), QueueEmpty);

    ASSERT_TRUE(Run(kEcho));
    // A second initialize while running is refused and logged, but the first script keeps serving;
    // the two notes are "started" and "still served".
    EXPECT_FALSE(Run(kEcho));
    EXPECT_EQ(Find(L"Script Host already Initialized.").size(), 1u);
    host_->PostEvent(ScriptVariable(L"still served"));
    ASSERT_TRUE(recorder_->WaitForNotes(2));
}

TEST_F(AsyncScriptHostTest, FailuresInTheScriptAreLoggedAndTheThreadGoesOnServing) {
    // Without a start function the start outcome is Failed and logged as 0, yet the handler still
    // runs, and the thrown error drops only the "bad" event.
    ASSERT_TRUE(
        Run(L"function tl_engine_queuehandler(e) {\n"  // no start function
            L"  if (e === 'bad') throw new Error('boom');\n"
            L"  external.Recorder.Note(e);\n"
            L"}\n"));
    ASSERT_TRUE(WaitForStart());
    EXPECT_EQ(host_->StartResult(), CAsyncScriptHost::StartOutcome::Failed);
    EXPECT_EQ(Find(L"Executing initialize, Result: 0").size(), 1u);
    host_->PostEvent(ScriptVariable(L"bad"));
    host_->PostEvent(ScriptVariable(L"good"));
    ASSERT_TRUE(recorder_->WaitForNotes(1));
    EXPECT_EQ(recorder_->Notes()[0], L"good");
    EXPECT_EQ(Find(L"Failed processing event.").size(), 1u);
}

TEST_F(AsyncScriptHostTest, AMissingScriptFileFailsOnTheThreadNotInInitialize) {
    // Initialize returns true for a missing file because the file is read on the script thread;
    // there the start outcome becomes Failed, and later events are logged as failures.
    ASSERT_TRUE(host_->Initialize((root_.Path() / "missing.js").wstring().c_str(), kStart, kHandler));
    ASSERT_TRUE(WaitForStart());
    EXPECT_EQ(host_->StartResult(), CAsyncScriptHost::StartOutcome::Failed);
    host_->PostEvent(ScriptVariable(L"lost"));
    // The log is polled because a failed script makes no note.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (Find(L"Failed processing event.").empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(Find(L"Failed processing event.").size(), 1u);
}

TEST_F(AsyncScriptHostTest, AScriptFileIsReadAndRun) {
    // The non-ASCII character written to the file must survive reading into the wide string
    // compared below.
    const auto path = root_.Write("scripts/boot.js",
                                  "function tl_engine_start() { external.Recorder.Note('from file \xC3\xA9'); }\n"
                                  "function tl_engine_queuehandler(e) {}\n");
    ASSERT_TRUE(host_->Initialize(path.wstring().c_str(), kStart, kHandler));
    ASSERT_TRUE(recorder_->WaitForNotes(1));
    EXPECT_EQ(recorder_->Notes()[0], L"from file \u00E9");
}

// A pending timer counts as work, so IsIdle stays false until the 150 ms timeout has fired, and
// only then, with no event queued, turns true.
TEST_F(AsyncScriptHostTest, IdleOnlyWhenNoEventAndNoTimerIsPending) {
    ASSERT_TRUE(
        Run(L"function tl_engine_start() {\n"
            L"  timer.setTimeout(150, { OnTimeout: function () { external.Recorder.Note('tick'); } });\n"
            L"}\n"
            L"function tl_engine_queuehandler(e) {}\n"));
    ASSERT_TRUE(WaitForStart());
    // This check comes right after start, well before the 150 ms timeout.
    EXPECT_FALSE(host_->IsIdle());  // the timer is pending
    ASSERT_TRUE(recorder_->WaitForNotes(1));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!host_->IsIdle() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(host_->IsIdle());
}

}  // namespace
