// CTimerProvider: the script's "timer" object: setTimeout, setInterval and clearInterval on
// callback objects that answer "OnTimeout".
//
// Timers tick through the provider's hidden window, so callbacks run on the script host thread,
// between events, never inside another script call. A 0 ms timer is one posted tick: it fires once
// at the next message dispatch (an interval stays registered until cleared). Everything happens on
// the script host thread; destroying the provider drops pending timers unfired.
#pragma once

#include <atomic>
#include <memory>
#include <unordered_map>

#include "script/ScriptVariable.h"
#include "script/TimerWnd.h"

namespace Zentra::Script {

class CTimerProvider final : public IScriptableObject, public CTimerWnd {
public:
    CTimerProvider() = default;
    ~CTimerProvider() override;

    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override;
    HRESULT AddTimer(UINT milliseconds, std::shared_ptr<IScriptableObject> callback, bool once, ScriptVariable& result);
    BOOL StopTimer(UINT_PTR id) override;
    LRESULT OnTimer(UINT_PTR id) override;

    std::size_t TimerCount() const { return timers_.size(); }
    // Readable from any thread: timers still registered, plus one while a callback runs.
    std::size_t PendingWork() const {
        return pending_.load(std::memory_order_acquire) + (firing_.load(std::memory_order_acquire) ? 1 : 0);
    }

private:
    // A new timer's identifier: a draw of the runtime's generator in 0..32767; when the draw is 0 or
    // names a timer that exists, the next free identifier after it. 0 when all 32767 are in use.
    UINT_PTR FreeIdentifier() const;

    struct Record {
        bool once;
        std::shared_ptr<IScriptableObject> callback;
    };
    bool Handle_setTimeout(ScriptVariable& result, unsigned argc, const ScriptVariable* argv);
    bool Handle_setInterval(ScriptVariable& result, unsigned argc, const ScriptVariable* argv);
    bool Handle_clearInterval(ScriptVariable& result, unsigned argc, const ScriptVariable* argv);

    std::unordered_map<std::uint32_t, Record> timers_;
    std::atomic<std::size_t> pending_{0};
    std::atomic<bool> firing_{false};
};

}  // namespace Zentra::Script
