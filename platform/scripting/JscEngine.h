// A script engine over JavaScriptCore that offers the Active Scripting contract
// (IActiveScript + IActiveScriptParse64) under the first engine class id.
//
// Behaviour the host relies on:
// - InitNew creates the JavaScript context on the calling thread; every later call comes from
//   that thread (InterruptScriptThread excepted, which any thread may call; it stops a running
//   script within about 0.1 s of its CPU time, except under ThreadSanitizer, where the watchdog
//   behind it is not armed).
// - ParseScriptText checks the syntax at once (a syntax error goes to the site's OnScriptError and
//   the call fails with SCRIPT_E_REPORTED). Text parsed before the engine is started runs when it
//   moves to STARTED; text parsed while started or connected runs at once. Run-time errors go to
//   OnScriptError (line and column counted from 0).
// - Named items become globals that are resolved through the site's GetItemInfo when the script
//   first reads them (a failure is a JavaScript exception; a later read asks again).
// - Native IDispatch objects are seen by scripts without speculative calls: `obj.Name(args)`
//   invokes Name once with the arguments; `obj.Name` used as a value invokes Name without arguments
//   once, when the value is first needed (converted, passed on, or read further). A failed Invoke is
//   a JavaScript exception. Script objects handed to native code are IDispatch objects whose
//   members are found by name; DISPID_VALUE calls a function itself.
// - Close releases every script value that native code still holds (their later calls fail with
//   E_UNEXPECTED) and destroys the context.
#pragma once

#include "platform/com/ComRuntime.h"
#include "platform/scripting/ActiveScript.h"

namespace Lodestar::Scripting {

// {1B7CD997-E5FF-4932-A7A6-2A9E636DA385}
inline constexpr CLSID CLSID_JscScriptEngine{
    0x1B7CD997, 0xE5FF, 0x4932, {0xA7, 0xA6, 0x2A, 0x9E, 0x63, 0x6D, 0xA3, 0x85}};

// Creates a new engine with one reference for the caller.
HRESULT CreateJscEngine(REFIID iid, void** object);

// Registers the engine class in this process's class table for as long as it lives.
class ScriptEngineRegistration {
public:
    ScriptEngineRegistration();
    ~ScriptEngineRegistration();
    ScriptEngineRegistration(const ScriptEngineRegistration&) = delete;
    ScriptEngineRegistration& operator=(const ScriptEngineRegistration&) = delete;
    bool Registered() const { return cookie_ != 0; }

private:
    DWORD cookie_ = 0;
};

}  // namespace Lodestar::Scripting
