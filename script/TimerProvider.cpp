/*
 * Implements the script's timer object on top of the hidden timer window. Execute routes the three
 * timer names to handlers that check the argument kinds. AddTimer picks a free identifier and
 * either starts a Windows timer or posts one WM_TIMER, and OnTimer looks up the record and calls
 * the callback's OnTimeout. timers_ is the single registry. pending_ mirrors its size after each
 * change, and firing_ is raised around a callback, so that PendingWork can be read from other
 * threads.
 */
#include "script/TimerProvider.h"

#include <cstdlib>
#include <cwchar>

#include "script/MethodTable.h"
#include "support/logging/Log.h"

namespace Zentra::Script {
namespace {
constexpr const char* kFile = "TimerProvider";
}

// Clearing the map releases every callback object before the base destructor destroys the window,
// and pending_ drops to 0 so readers see no outstanding work.
CTimerProvider::~CTimerProvider() {
    timers_.clear();
    pending_.store(0);
}

bool CTimerProvider::Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                             const ScriptVariable* argv) {
    // Unknown names, including a null name, answer false, which the script sees as a failed call.
    if (name == nullptr) return false;
    if (std::wcscmp(name, L"setTimeout") == 0) return Handle_setTimeout(result, argc, argv);
    if (std::wcscmp(name, L"setInterval") == 0) return Handle_setInterval(result, argc, argv);
    if (std::wcscmp(name, L"clearInterval") == 0) return Handle_clearInterval(result, argc, argv);
    return false;
}

bool CTimerProvider::Handle_setTimeout(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!CheckParameters(argc, argv, {Int, Object})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CTimerProvider::Handle_setTimeout",
                  L"Incorrect parameters: %d", static_cast<int>(argc));
        return false;
    }
    // The signed delay is reinterpreted as unsigned, so a script value of -1 becomes 4294967295
    // ms.
    AddTimer(static_cast<UINT>(argv[0].intVal), argv[1].objectVal, true, result);
    return true;
}

bool CTimerProvider::Handle_setInterval(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!CheckParameters(argc, argv, {Int, Object})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CTimerProvider::Handle_setInterval",
                  L"Incorrect parameters: %d", static_cast<int>(argc));
        return false;
    }
    AddTimer(static_cast<UINT>(argv[0].intVal), argv[1].objectVal, false, result);
    return true;
}

bool CTimerProvider::Handle_clearInterval(ScriptVariable&, unsigned argc, const ScriptVariable* argv) {
    if (!CheckParameters(argc, argv, {Int})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CTimerProvider::Handle_clearInterval",
                  L"Incorrect parameters: %d", static_cast<int>(argc));
        return false;
    }
    // The id goes through uint32_t as AddTimer's key did, so the same number finds the same
    // record. For an id with no record, erase removes nothing and the call still returns true.
    StopTimer(static_cast<UINT_PTR>(static_cast<std::uint32_t>(argv[0].intVal)));
    return true;
}

HRESULT CTimerProvider::AddTimer(UINT milliseconds, std::shared_ptr<IScriptableObject> callback, bool once,
                                 ScriptVariable& result) {
    auto id = FreeIdentifier();
    if (id != 0) {
        // A 0 ms delay posts a single WM_TIMER carrying the id instead of starting a Windows
        // timer. Any failure to start or post sets id to 0, so nothing is recorded.
        if (milliseconds != 0) {
            id = window_ ? SetTimer(window_, id, milliseconds, nullptr) : 0;
        } else if (!window_ || !PostMessageW(window_, WM_TIMER, id, 0)) {
            id = 0;
        }
    }
    if (id == 0) return E_FAIL;
    // A record is added only once the timer has been set or posted, so a failed start leaves the
    // map and pending_ untouched.
    timers_[static_cast<std::uint32_t>(id)] = Record{once, std::move(callback)};
    pending_.store(timers_.size(), std::memory_order_release);
    result = ScriptVariable(static_cast<std::int32_t>(id));
    return S_OK;
}

UINT_PTR CTimerProvider::FreeIdentifier() const {
    constexpr unsigned kRange = 32768;  // the generator's range on the platform the scripts were written for
    // Example: a draw of 5 with 5 and 6 already taken returns 7, and a draw of 0 moves on to 1.
    // The search wraps modulo 32768 and tries each value once.
    const unsigned drawn = static_cast<unsigned>(std::rand()) % kRange;
    for (unsigned step = 0; step < kRange; ++step) {
        const unsigned id = (drawn + step) % kRange;
        if (id != 0 && timers_.find(id) == timers_.end()) return id;
    }
    return 0;
}

BOOL CTimerProvider::StopTimer(UINT_PTR id) {
    // KillTimer is also called for ids that were only posted and have no Windows timer; its result
    // is ignored and TRUE is always returned.
    if (window_ != nullptr) KillTimer(window_, id);
    timers_.erase(static_cast<std::uint32_t>(id));
    pending_.store(timers_.size(), std::memory_order_release);
    return TRUE;
}

LRESULT CTimerProvider::OnTimer(UINT_PTR id) {
    const auto it = timers_.find(static_cast<std::uint32_t>(id));
    if (it == timers_.end()) return 0;
    // The record is copied before StopTimer erases a one-shot entry, so the callback object stays
    // alive through the call after the map has dropped it.
    const Record record = it->second;
    if (record.once) StopTimer(id);
    if (record.callback) {
        // firing_ brackets the callback so that PendingWork stays above zero while a one-shot
        // callback runs after its record was erased.
        firing_.store(true, std::memory_order_release);
        ScriptVariable ignored;
        record.callback->Execute(L"OnTimeout", ignored, 0, nullptr);
        firing_.store(false, std::memory_order_release);
    }
    return 1;
}

}  // namespace Zentra::Script
