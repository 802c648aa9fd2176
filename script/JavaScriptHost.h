// CJavaScriptHost: runs JavaScript in an Active Scripting engine and is that engine's site.
//
// It publishes the named items "external" (set by SetExternal), "internal" (a
// CScriptHostInternalAPI) and "timer" (a CTimerProvider), parses script text into the engine and
// calls global script functions by name (Execute). The engine is created by the first AddScript:
// the class {1b7cd997-e5ff-4932-a7a6-2a9e636da385} unless told to skip it, else
// {16d51579-a30b-4c8b-a276-0ff4dc41e755}. With the "verify signature" switch on, AddScript parses
// only a text whose signature trailer verifies (script/SignatureCheck.h).
//
// Created, used and destroyed on the script host thread (COM initialised there); the owner holds it
// through IScriptHost. The engine's site is a small COM object of its own (reference counted as
// every COM class, platform/com/ComObject.h) that forwards to this host; the host cuts it loose
// when destroyed, so an engine still holding it gets E_UNEXPECTED rather than a dead host.
// Every failure is a false result and a diagnostic; nothing throws.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/com/ComPtr.h"
#include "platform/scripting/ActiveScript.h"
#include "script/DispWrapper.h"
#include "script/ScriptHost.h"
#include "script/ScriptVariable.h"

namespace Zentra::Script {

class CTimerProvider;

class CJavaScriptHost final : public IScriptHost {
public:
    explicit CJavaScriptHost(bool skipFirstEngine = false);
    ~CJavaScriptHost() override;

    // IScriptHost
    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override;
    bool AddScript(const wchar_t* text) override;
    bool HasFunction(const wchar_t* name) override;
    void SetExternal(std::shared_ptr<IScriptableObject> object) override;
    void Close() override;
    void SetVerifySignature(bool verify) override { verifySignature_ = verify; }

    // The engine's site calls, as the Site object forwards them.
    HRESULT GetLCID(LCID* lcid);
    HRESULT GetItemInfo(LPCOLESTR name, DWORD returnMask, IUnknown** item, ITypeInfo** typeInfo);
    HRESULT GetDocVersionString(BSTR* version);
    HRESULT OnScriptTerminate(const VARIANT* result, const EXCEPINFO* exception);
    HRESULT OnStateChange(SCRIPTSTATE state);
    HRESULT OnScriptError(IActiveScriptError* error);
    HRESULT OnEnterScript();
    HRESULT OnLeaveScript();

    CTimerProvider* Timers() const { return timerProvider_.get(); }

    // Interrupts the script this host is running, from any thread: the engine ends the script as
    // after a run-time error. It may be kept and called after the host is closed or gone (then it
    // does nothing). A native call the script is inside is not interrupted until it returns.
    std::function<void()> Interrupter() const;

private:
    class Site;

    bool LoadBestJScriptEngine();
    bool InitScripting();
    bool RunScriptEngine();
    HRESULT InvokeDispatchMethod(IDispatch* dispatch, const wchar_t* name, VARIANT* args, UINT argc, VARIANT* result);
    // Calls `name` on the "external" object with arguments in Automation order; failures ignored.
    void NotifyExternal(const wchar_t* name, VARIANT* args, UINT argc);

    // The engine as the interrupter sees it: set when it is created, cleared when it closes.
    struct InterruptTarget {
        std::mutex mutex;
        Lodestar::Com::ComPtr<IActiveScript> engine;
    };
    void SetInterruptTarget(Lodestar::Com::ComPtr<IActiveScript> engine);

    bool initialised_ = false;
    std::shared_ptr<InterruptTarget> interruptTarget_ = std::make_shared<InterruptTarget>();
    Lodestar::Com::ComPtr<Site> site_;
    Lodestar::Com::ComPtr<IActiveScript> engine_;
    Lodestar::Com::ComPtr<IActiveScriptParse64> parser_;
    Lodestar::Com::ComPtr<IDispatch> global_;  // the script's global object, once Execute has asked
    Lodestar::Com::ComPtr<IDispatch> external_;
    Lodestar::Com::ComPtr<IDispatch> internal_;
    Lodestar::Com::ComPtr<IDispatch> timer_;
    std::shared_ptr<CTimerProvider> timerProvider_;
    bool skipFirstEngine_;
    bool verifySignature_ = false;
};

}  // namespace Zentra::Script
