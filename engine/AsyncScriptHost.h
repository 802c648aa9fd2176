// CAsyncScriptHost: the script host thread. It loads the script into a JavaScript host, calls the
// start entry point once, then hands every queued event to the queue entry point, one at a time,
// until Terminate.
//
// Threads: everything that touches the scripting engine runs on the script host thread (a COM
// multithreaded-apartment thread); Initialize, AddObject, Terminate and destruction come from one
// controlling thread; PostEvent from any thread. The lock is held during every script call and while
// AddObject writes "external"; it is never held together with the event queue's locks.
// Ownership: owns the thread, the script host (created and destroyed on the thread) and the
// "external" object; shares the event queue with its creator.
// Failure: false results and diagnostics; a failed load or start leaves the thread serving events
// (each delivery then fails and is logged). No thread outlives Terminate or the destructor.
// Terminate waits for the current script call; a call still running after the stop grace (10 s) is
// interrupted through the engine and logged, and the thread then leaves as after a script error.
// A native call that never returns cannot be interrupted: Terminate logs it every grace period
// while it goes on waiting.
// Destroying the host on its own script thread could neither wait for that thread nor leave it
// running on a dead object: owners refuse to (COrrinScriptHostImpl::DestroyAsyncHost), and the
// destructor, reached there anyway, logs the fault and aborts the process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/ExternalScriptableObject.h"
#include "engine/IAsyncScriptHost.h"
#include "engine/QueueHandlerScriptableObject.h"

namespace Zentra::Script {
class CTimerProvider;
}

namespace Zentra::Analytics {

class CAsyncScriptHost : public IAsyncScriptHost {
public:
    // Without a queue a new one without age limit is made.
    explicit CAsyncScriptHost(std::shared_ptr<CEventQueue> eventQueue = nullptr, bool skipFirstEngine = false);
    ~CAsyncScriptHost() override;

    bool Initialize(const wchar_t* scriptFile, const wchar_t* initializeEntryPoint,
                    const wchar_t* queueEntryPoint) override;
    bool InitializeFromContent(const wchar_t* scriptContent, const wchar_t* initializeEntryPoint,
                               const wchar_t* queueEntryPoint) override;
    void PostEvent(const Script::ScriptVariable& event) override;
    void Terminate() override;
    void AddObject(const std::wstring& name, std::shared_ptr<Script::IScriptableObject> object) override;
    bool IsInitialized() override { return running_.load() != 0; }
    std::unique_ptr<Script::IScriptHost> CreateScriptHost() override;
    std::wstring GetScriptFileContent() override;
    bool OnScriptThread() const override { return scriptThread_.load() == std::this_thread::get_id(); }

    std::shared_ptr<CEventQueue> EventQueue() const { return eventQueue_; }
    // How long Terminate lets the current call run before it interrupts it, and then the interval
    // of its reports while it waits. Call before Terminate (tests shorten it).
    void SetStopGrace(std::chrono::milliseconds grace) { stopGrace_ = grace; }
    // Makes every script host created from now on require a signed script (the module never does;
    // tools that try signed scripts do). Call before Initialize.
    void SetVerifySignature(bool verify) { verifySignature_ = verify; }

    // Observation for runners and tests, from any thread.
    enum class StartOutcome { Pending, Succeeded, Failed };
    StartOutcome StartResult() const { return static_cast<StartOutcome>(startResult_.load()); }
    // After a successful start: the script has no function of the queue entry point's name.
    bool QueueHandlerMissing() const { return queueHandlerMissing_.load(); }
    // No event queued or being handled, no script timer registered or firing.
    bool IsIdle();

private:
    bool InitializeScriptAndStartThread(const wchar_t* initializeEntryPoint, const wchar_t* queueEntryPoint);
    void ThreadProc();
    bool CallScript(const std::wstring& name, std::uint32_t argc, const Script::ScriptVariable* argv);
    bool InitializeScriptEngine();
    bool LoadScript();
    void DestroyScriptHost();
    // Waits until ThreadProc has ended, interrupting a script that keeps it past the grace.
    void AwaitThreadEnd();

    std::wstring scriptFile_;
    std::wstring initializeEntryPoint_;
    std::wstring queueEntryPoint_;
    std::promise<int> started_;
    std::atomic<std::int32_t> running_{0};
    std::thread thread_;
    std::atomic<std::thread::id> scriptThread_{};  // while ThreadProc runs
    std::shared_ptr<CEventQueue> eventQueue_;
    std::mutex lock_;
    bool skipFirstEngine_;
    bool verifySignature_ = false;
    std::unique_ptr<Script::IScriptHost> scriptHost_;
    std::wstring scriptContent_;
    std::shared_ptr<CExternalScriptableObject> external_;

    std::chrono::milliseconds stopGrace_{std::chrono::seconds(10)};
    std::mutex endMutex_;  // guards threadEnded_
    std::condition_variable threadEndedChanged_;
    bool threadEnded_ = true;
    std::function<void()> interrupt_;  // of the current script host, guarded by probeMutex_

    std::atomic<int> startResult_{0};
    std::atomic<bool> queueHandlerMissing_{false};
    std::atomic<bool> draining_{false};
    std::mutex probeMutex_;                           // guards timers_ and interrupt_ against the host's destruction
    const Script::CTimerProvider* timers_ = nullptr;  // of the current script host
};

}  // namespace Zentra::Analytics
