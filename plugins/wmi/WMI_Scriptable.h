// The script's "wmi" plugin: four objects, each a thin wrapper around one interface of the
// management instrumentation (platform/wmi/Wbem.h), chained as the script walks a query:
//
//   CWbemLocator_Scriptable          ("wmi", version "2")
//     connectServer(namespace)       -> services object, or Empty when the connection fails
//     queryAll(class)                -> enumerator of "SELECT * FROM class" in "\\.\Root\CIMV2"
//     queryAll(namespace, class)     -> the same in the given namespace
//   CWbemServices_Scriptable
//     execQuery(wql)                 -> enumerator, or Empty when the query fails
//   CEnumWbemClassObject_Scriptable
//     reset()                        -> Bool true, or Empty (forward-only: after objects were read)
//     next()                         -> class object, or Empty at the end
//   CWbemClassObject_Scriptable
//     get(name)                      -> the property's value as a script value, or Empty (null,
//                                       uint8, arrays and other types scripts cannot hold)
//
// Method names are exact and case-sensitive. Each wrapper holds one reference to its interface and
// releases it when the script drops the wrapper; the locator creates its IWbemLocator on the first
// connectServer (CoCreateInstance of CLSID_WbemLocator) and keeps it. COM must be initialised on
// the calling thread (the script thread). Script thread only; no locks. Failures are Empty results
// or failed calls with the diagnostics of file "WMI_Scriptable"; nothing throws.
#pragma once

#include <string>

#include "platform/com/ComPtr.h"
#include "platform/wmi/Wbem.h"
#include "script/Plugin.h"

namespace Zentra::Analytics {

class CWbemLocator_Scriptable : public CPlugin {
public:
    std::wstring GetName() override { return L"wmi"; }
    std::wstring GetVersion() override { return L"2"; }

    bool HandleJScriptFunc_ConnectServer(Script::ScriptVariable& result, unsigned argc,
                                         const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_QueryAll(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override;

private:
    // Steps of connectServer once its argument is checked; `result` is the services wrapper or Empty.
    void ConnectServer(BSTR nameSpace, Script::ScriptVariable& result);

    Lodestar::Com::ComPtr<IWbemLocator> locator_;
};

class CWbemServices_Scriptable : public Script::IScriptableObject {
public:
    explicit CWbemServices_Scriptable(Lodestar::Com::ComPtr<IWbemServices> services) : services_(std::move(services)) {}

    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) override;
    bool HandleJScriptFunc_ExecQuery(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);

private:
    Lodestar::Com::ComPtr<IWbemServices> services_;
};

class CEnumWbemClassObject_Scriptable : public Script::IScriptableObject {
public:
    explicit CEnumWbemClassObject_Scriptable(Lodestar::Com::ComPtr<IEnumWbemClassObject> enumerator)
        : enumerator_(std::move(enumerator)) {}

    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) override;
    bool HandleJScriptFunc_Reset(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Next(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);

    // How many objects the last "next" returned (0 after a successful "reset").
    ULONG Returned() const { return returned_; }

private:
    Lodestar::Com::ComPtr<IEnumWbemClassObject> enumerator_;
    ULONG returned_ = 0;
};

class CWbemClassObject_Scriptable : public Script::IScriptableObject {
public:
    explicit CWbemClassObject_Scriptable(Lodestar::Com::ComPtr<IWbemClassObject> object) : object_(std::move(object)) {}

    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) override;
    bool HandleJScriptFunc_Get(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);

private:
    Lodestar::Com::ComPtr<IWbemClassObject> object_;
};

}  // namespace Zentra::Analytics
