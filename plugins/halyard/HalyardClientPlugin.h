// CHalyardClientPlugin: the script's "halyardClient" plugin ("HalyardClient Plugin", version "2"):
// four direct calls into the client services platform Halyard (HalyardInterfaces.h).
//
// Methods (script name: arguments -> result):
//   GetClientID(appId)                 String: the platform's client id for the application
//   ReportEvent(eventData)             Empty: the platform accepted the event
//   QueryPolicyItem(appId, itemName)   String: the value of one policy item
//   GetCachedData(appId, serviceName)  String: the platform's cached data for one service
// Every call creates the platform's object (the client, or the generic cache for GetCachedData),
// makes one synchronous call and releases the object; an empty argument, a platform that cannot be
// created and a failing HRESULT each make the script call fail after one level-4 diagnostic (file
// "HalyardClientPlugin") that carries the HRESULT. The out BSTR is copied and freed here.
//
// Created by the plugin factory and called on the script thread only (a COM thread); no state
// besides the two class ids, no locks. Nothing throws.
#pragma once

#include <string>

#include "platform/com/Guid.h"
#include "script/Plugin.h"

namespace Zentra::Analytics {

class CHalyardClientPlugin : public CPlugin {
public:
    CHalyardClientPlugin();
    ~CHalyardClientPlugin() override = default;

    std::wstring GetName() override { return L"HalyardClient Plugin"; }
    std::wstring GetVersion() override { return L"2"; }

    // Each returns true on success with `result` set (left untouched by ReportEventW).
    virtual bool GetClientID(const wchar_t* applicationId, Script::ScriptVariable& result);
    virtual bool ReportEventW(const wchar_t* eventData);
    virtual bool QueryPolicyItem(const wchar_t* applicationId, const wchar_t* itemName, Script::ScriptVariable& result);
    virtual bool GetCachedData(const wchar_t* applicationId, const wchar_t* serviceName,
                               Script::ScriptVariable& result);

    bool HandleJScriptFunc_GetClientID(Script::ScriptVariable& result, unsigned argc,
                                       const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_ReportEvent(Script::ScriptVariable& result, unsigned argc,
                                       const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_QueryPolicyItem(Script::ScriptVariable& result, unsigned argc,
                                           const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_GetCachedData(Script::ScriptVariable& result, unsigned argc,
                                         const Script::ScriptVariable* argv);

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override;

private:
    const CLSID clientClass_;
    const CLSID genericCacheClass_;
};

}  // namespace Zentra::Analytics
