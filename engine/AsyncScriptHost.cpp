/*
 * Runs a script on a worker thread of its own and feeds it queued events. Initialize or
 * InitializeFromContent stores the script source and the two entry-point names, starts ThreadProc,
 * and returns once that thread signals that it is running. The thread creates the engine on its
 * first CallScript, runs the initialize entry point once, and then passes each dequeued event to
 * the queue entry point until the queue reports quit. lock_ guards the engine and the external
 * object, probeMutex_ guards the interrupter and the timers that other threads read, and endMutex_
 * with threadEndedChanged_ records when the thread has finished. Terminate sets the queue to quit,
 * waits for the thread (interrupting a script that overruns the grace period), joins it, and
 * clears the quit state so the host can start again.
 */
#include "engine/AsyncScriptHost.h"

#include <cstdlib>

#include "platform/com/ComRuntime.h"
#include "plugins/system/FileUtility.h"
#include "script/JavaScriptHost.h"
#include "script/TimerProvider.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {
constexpr const char* kFile = "AsyncScriptHost";
constexpr float kWaitSeconds = 3600.0f * 168.0f;  // one week
}  // namespace

// A null queue is replaced with a new one, and the external object is created here, so AddObject
// can attach members before Initialize.
CAsyncScriptHost::CAsyncScriptHost(std::shared_ptr<CEventQueue> eventQueue, bool skipFirstEngine)
    : eventQueue_(eventQueue ? std::move(eventQueue) : std::make_shared<CEventQueue>()),
      skipFirstEngine_(skipFirstEngine),
      external_(std::make_shared<CExternalScriptableObject>()) {}

CAsyncScriptHost::~CAsyncScriptHost() {
    // Terminate cannot wait for the thread it is running on, and destroying a std::thread that is
    // still joinable calls std::terminate, so the process stops here with a log entry instead.
    if (OnScriptThread()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CAsyncScriptHost::~CAsyncScriptHost",
                  L"The script host is being destroyed on its own script thread; stopping the process");
        std::abort();
    }
    // The thread is stopped first, and its engine released, before the members it uses are cleared
    // under lock_.
    Terminate();
    std::lock_guard lock(lock_);
    external_.reset();
    scriptContent_.clear();
    DestroyScriptHost();
}

bool CAsyncScriptHost::Initialize(const wchar_t* scriptFile, const wchar_t* initializeEntryPoint,
                                  const wchar_t* queueEntryPoint) {
    constexpr const char* fn = "Zentra::Analytics::CAsyncScriptHost::Initialize";
    if (IsInitialized()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, fn,
                  L"Script Host already Initialized. You will need to call Terminate First befor you can Initialize "
                  L"again.");
        return false;
    }
    if (scriptFile == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Bad input parameter for scriptFile");
        return false;
    }
    // Only one source mode is in effect at a time: GetScriptFileContent prefers a non-empty path,
    // which is why InitializeFromContent clears scriptFile_.
    scriptContent_.clear();
    scriptFile_ = scriptFile;
    if (scriptFile_.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Script file path is empty");
        return false;
    }
    return InitializeScriptAndStartThread(initializeEntryPoint, queueEntryPoint);
}

bool CAsyncScriptHost::InitializeFromContent(const wchar_t* scriptContent, const wchar_t* initializeEntryPoint,
                                             const wchar_t* queueEntryPoint) {
    constexpr const char* fn = "Zentra::Analytics::CAsyncScriptHost::InitializeFromContent";
    if (IsInitialized()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, fn,
                  L"Script Host already Initialized. You will need to call Terminate First befor you can Initialize "
                  L"again.");
        return false;
    }
    if (scriptContent == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Bad input parameter for scriptFileContent");
        return false;
    }
    scriptFile_.clear();
    scriptContent_ = scriptContent;
    if (scriptContent_.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"ScriptContent is empty");
        return false;
    }
    return InitializeScriptAndStartThread(initializeEntryPoint, queueEntryPoint);
}

bool CAsyncScriptHost::InitializeScriptAndStartThread(const wchar_t* initializeEntryPoint,
                                                      const wchar_t* queueEntryPoint) {
    constexpr const char* fn = "Zentra::Analytics::CAsyncScriptHost::InitializeScriptAndStartThread";
    if (initializeEntryPoint == nullptr || queueEntryPoint == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Bad input parameter for initializeEntryPoint");
        return false;
    }
    initializeEntryPoint_ = initializeEntryPoint;
    queueEntryPoint_ = queueEntryPoint;
    // A promise can be satisfied only once, so each start gets a fresh one.
    started_ = std::promise<int>();
    if (initializeEntryPoint_.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Script main entry point is empty");
        return false;
    }
    if (queueEntryPoint_.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Queue entry point is empty");
        return false;
    }
    // A thread left behind by an earlier run that ended on its own is collected first.
    if (thread_.joinable() && !OnScriptThread()) thread_.join();
    startResult_.store(static_cast<int>(StartOutcome::Pending));
    {
        std::lock_guard end(endMutex_);
        // Reset before the thread starts, so AwaitThreadEnd waits for this run rather than the
        // previous one.
        threadEnded_ = false;
    }
    std::future<int> started = started_.get_future();
    try {
        thread_ = std::thread(&CAsyncScriptHost::ThreadProc, this);
    } catch (const std::system_error&) {
        thread_ = std::thread();
    }
    // A failed thread construction leaves a default thread whose id is empty. The ended flag is
    // set back so that the state matches having no thread.
    if (thread_.get_id() == std::thread::id()) {
        {
            std::lock_guard end(endMutex_);
            threadEnded_ = true;
        }
        LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Thread did not start properly");
        return false;
    }
    // ThreadProc sets the promise before it runs the initialize entry point, so true means only
    // that the thread started; whether the script initialised is held in startResult_.
    started.wait();
    return true;
}

void CAsyncScriptHost::ThreadProc() {
    constexpr const char* fn = "Zentra::Analytics::CAsyncScriptHost::thread";
    // The id is stored first, so OnScriptThread recognises calls that come from inside the script.
    scriptThread_.store(std::this_thread::get_id());
    running_.store(1);
    started_.set_value(1);
    LS_LOG_AT(ETWLogging::kLevelNormal, kFile, fn, L"Entering CAsyncScriptHost thread");
    const HRESULT coInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    // This first call creates the engine, loads the script and runs the initialize entry point; a
    // failure at any of these steps gives false.
    const bool initialized = CallScript(initializeEntryPoint_, 0, nullptr);
    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, fn, L"Executing initialize, Result: %d", initialized ? 1 : 0);
    if (initialized) {
        std::lock_guard lock(lock_);
        // Set when the loaded script has no queue function; events are still dequeued, and each
        // failed call is logged.
        queueHandlerMissing_.store(scriptHost_ && !scriptHost_->HasFunction(queueEntryPoint_.c_str()));
    }
    startResult_.store(static_cast<int>(initialized ? StartOutcome::Succeeded : StartOutcome::Failed));

    for (bool quit = false; !quit;) {
        if (!eventQueue_) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Queue Handler not initialized. Going to quit thread");
            break;
        }
        // A wait that ends with any state other than QueueQuit or QueueHasMessages is logged, and
        // the thread waits again.
        const QueueState state = eventQueue_->Wait(kWaitSeconds);
        if (state == QueueQuit) break;
        if (state != QueueHasMessages) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Unknown QueueState %d", static_cast<int>(state));
            continue;
        }
        // Raised while events are being handled, so IsIdle reports busy even after the queue has
        // emptied but before the last call returns.
        draining_.store(true);
        CEventQueue::Element element;
        float age = 0;
        while (eventQueue_->GetNextMsg(element, age)) {
            // The quit state is checked before each event, so Terminate takes effect between
            // events, and pushing the event back to the front keeps the queue's order for the next
            // start.
            if (eventQueue_->GetState() == QueueQuit) {
                // Stopping: the event goes back to the front and waits for the next start.
                eventQueue_->PushFront(std::move(element));
                quit = true;
                break;
            }
            if (!CallScript(queueEntryPoint_, 1, &element->second)) {
                LS_LOG_AT(ETWLogging::kLevelError, kFile, fn, L"Failed processing event.");
            }
            // Releases the event before the next dequeue, so it is not held while the thread
            // waits.
            element.reset();
        }
        draining_.store(false);
    }

    {
        std::lock_guard lock(lock_);
        // The engine is closed on the thread that used it, under lock_.
        DestroyScriptHost();
    }
    // Every successful CoInitializeEx, including S_FALSE, needs a matching CoUninitialize, and a
    // failed one must not get one.
    if (SUCCEEDED(coInit)) CoUninitialize();
    LS_LOG_AT(ETWLogging::kLevelNormal, kFile, fn, L"Leaving CAsyncScriptHost thread");
    scriptThread_.store(std::thread::id());
    std::lock_guard end(endMutex_);
    // The id has already been cleared, so once AwaitThreadEnd wakes, OnScriptThread no longer
    // matches this thread.
    threadEnded_ = true;
    threadEndedChanged_.notify_all();
}

bool CAsyncScriptHost::CallScript(const std::wstring& name, std::uint32_t argc, const Script::ScriptVariable* argv) {
    std::lock_guard lock(lock_);
    // The engine is created on demand. If creating the host fails, scriptHost_ stays null and the
    // next call tries again; if only the load fails, the host is kept.
    if (!scriptHost_ && !InitializeScriptEngine()) return false;
    if (!scriptHost_) return false;
    Script::ScriptVariable result;
    return scriptHost_->Execute(name.c_str(), result, argc, argv);
}

bool CAsyncScriptHost::InitializeScriptEngine() {
    DestroyScriptHost();
    auto host = CreateScriptHost();
    // Refused after the destructor has reset external_.
    if (!host || !external_) return false;
    scriptHost_ = std::move(host);
    // The interrupter exists before the script is loaded, whose top level may already run away.
    if (auto* js = dynamic_cast<Script::CJavaScriptHost*>(scriptHost_.get())) {
        std::lock_guard probe(probeMutex_);
        interrupt_ = js->Interrupter();
    }
    // The event queue is exposed to the script as the EventQueue member of the external object.
    external_->SetMember(L"EventQueue",
                         Script::ScriptVariable(std::static_pointer_cast<Script::IScriptableObject>(eventQueue_)));
    scriptHost_->SetExternal(external_);
    const bool loaded = LoadScript();
    // The script's timers exist once the engine is up.
    if (auto* js = dynamic_cast<Script::CJavaScriptHost*>(scriptHost_.get())) {
        std::lock_guard probe(probeMutex_);
        timers_ = js->Timers();
    }
    return loaded;
}

bool CAsyncScriptHost::LoadScript() {
    if (!scriptHost_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CAsyncScriptHost::LoadScript",
                  L"ScriptHost is not initialized");
        return false;
    }
    const std::wstring content = GetScriptFileContent();
    return scriptHost_->AddScript(content.c_str());
}

void CAsyncScriptHost::DestroyScriptHost() {
    {
        // Cleared under probeMutex_ before the engine closes, so IsIdle and AwaitThreadEnd stop
        // picking them up.
        std::lock_guard probe(probeMutex_);
        timers_ = nullptr;
        interrupt_ = nullptr;
    }
    if (scriptHost_) {
        scriptHost_->Close();
        scriptHost_.reset();
    }
}

void CAsyncScriptHost::PostEvent(const Script::ScriptVariable& event) {
    if (eventQueue_) eventQueue_->Push(CEventQueue::MakeElement(event));
}

void CAsyncScriptHost::Terminate() {
    // Quit wakes the thread from its wait and stops the drain between events; unhandled events
    // stay queued.
    if (eventQueue_) eventQueue_->Quit();
    if (thread_.joinable()) {
        if (OnScriptThread()) {
            // The script thread cannot wait for itself: it leaves its loop after the current call.
            LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CAsyncScriptHost::Terminate",
                      L"Terminate called on the script thread; the thread stops after the current call");
            return;
        }
        AwaitThreadEnd();
        thread_.join();
    }
    // Runs only after the join, so a later start does not see quit at once; the early return above
    // skips it, and running_ stays set in that case.
    if (eventQueue_) eventQueue_->ResetQuit();
    running_.store(0);
}

void CAsyncScriptHost::AwaitThreadEnd() {
    constexpr const char* fn = "Zentra::Analytics::CAsyncScriptHost::Terminate";
    const auto grace = stopGrace_;
    std::unique_lock end(endMutex_);
    // wait_for returns false when a grace period passes without threadEnded_, and periods counts
    // them: with a 2 s grace the log reports 2.0, then 4.0, then 6.0 seconds.
    for (int periods = 1; !threadEndedChanged_.wait_for(end, grace, [&] { return threadEnded_; }); ++periods) {
        // endMutex_ is released while logging and interrupting, so ThreadProc can set threadEnded_
        // meanwhile. The interrupter is copied under probeMutex_ and called with no lock held.
        end.unlock();
        const double waited = std::chrono::duration<double>(grace).count() * periods;
        std::function<void()> interrupt;
        {
            std::lock_guard probe(probeMutex_);
            interrupt = interrupt_;
        }
        if (periods == 1) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, fn,
                      L"The script has not returned from its current call after %.1f seconds; interrupting it", waited);
        } else {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, fn,
                      L"Still waiting for the script thread after %.1f seconds; a native call that does not return "
                      L"cannot be interrupted",
                      waited);
        }
        // Again at every period: an interrupt that arrives between two calls is dropped at the next.
        if (interrupt) interrupt();
        // wait_for needs the lock held again.
        end.lock();
    }
}

void CAsyncScriptHost::AddObject(const std::wstring& name, std::shared_ptr<Script::IScriptableObject> object) {
    std::lock_guard lock(lock_);
    // Members are added under lock_ to the same external object that each new engine receives.
    if (external_) external_->SetMember(name, Script::ScriptVariable(std::move(object)));
}

std::unique_ptr<Script::IScriptHost> CAsyncScriptHost::CreateScriptHost() {
    auto host = std::make_unique<Script::CJavaScriptHost>(skipFirstEngine_);
    // Every engine that is created gets the same skipFirstEngine_ and verifySignature_ settings.
    host->SetVerifySignature(verifySignature_);
    return host;
}

std::wstring CAsyncScriptHost::GetScriptFileContent() {
    // The file is read again each time an engine is created; the stored content is used only when
    // no path is set.
    if (!scriptFile_.empty()) return CFileUtility::ReadFile(scriptFile_.c_str());
    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, "Zentra::Analytics::CAsyncScriptHost::GetScriptFileContent",
              L"Going to read script file from stored content");
    return scriptContent_;
}

bool CAsyncScriptHost::IsIdle() {
    // Idle means nothing is draining, the queue exists and reports QueueEmpty, and there is no
    // pending timer work; a host without timers counts as having none.
    if (draining_.load() || !eventQueue_ || eventQueue_->GetState() != QueueEmpty) return false;
    std::lock_guard probe(probeMutex_);
    return timers_ == nullptr || timers_->PendingWork() == 0;
}

}  // namespace Zentra::Analytics
