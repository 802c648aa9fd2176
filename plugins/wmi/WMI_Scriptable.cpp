/*
 * Connects script calls to WMI. Each wrapper looks up the method name in a table built on first
 * use and calls the bound handler. The handler checks the arguments, makes one COM call and wraps
 * any interface it gets back in the next wrapper of the chain: locator, then services, then
 * enumerator, then class object. Wrong arguments and, except in execQuery, a null interface make a
 * handler return false. A failed COM call is logged under kFile and usually still returns true,
 * with no new object in result.
 */
#include "plugins/wmi/WMI_Scriptable.h"

#include <memory>

#include "platform/com/Bstr.h"
#include "platform/com/ProxyBlanket.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

using Lodestar::Com::BStr;
using Lodestar::Com::ComPtr;
using Script::ScriptVariable;

constexpr const char* kFile = "WMI_Scriptable";
// Used by queryAll when only the class is given: the root\cimv2 namespace on the local machine.
constexpr const wchar_t* kDefaultNamespace = L"\\\\.\\Root\\CIMV2";

// HRESULT is signed, so the cast lets the log's %08X show failure codes as eight hex digits, e.g.
// -1 as FFFFFFFF.
unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

const Script::MethodTable<CWbemLocator_Scriptable>& LocatorTable() {
    using Table = Script::MethodTable<CWbemLocator_Scriptable>;
    // The table is a function-local static, built once on the first call and shared by every
    // locator; the other tables below work the same way.
    static const Table table{
        {L"connectServer", Table::Bind(&CWbemLocator_Scriptable::HandleJScriptFunc_ConnectServer)},
        {L"queryAll", Table::Bind(&CWbemLocator_Scriptable::HandleJScriptFunc_QueryAll)},
    };
    return table;
}

const Script::MethodTable<CWbemServices_Scriptable>& ServicesTable() {
    using Table = Script::MethodTable<CWbemServices_Scriptable>;
    static const Table table{
        {L"execQuery", Table::Bind(&CWbemServices_Scriptable::HandleJScriptFunc_ExecQuery)},
    };
    return table;
}

const Script::MethodTable<CEnumWbemClassObject_Scriptable>& EnumTable() {
    using Table = Script::MethodTable<CEnumWbemClassObject_Scriptable>;
    static const Table table{
        {L"reset", Table::Bind(&CEnumWbemClassObject_Scriptable::HandleJScriptFunc_Reset)},
        {L"next", Table::Bind(&CEnumWbemClassObject_Scriptable::HandleJScriptFunc_Next)},
    };
    return table;
}

const Script::MethodTable<CWbemClassObject_Scriptable>& ClassObjectTable() {
    using Table = Script::MethodTable<CWbemClassObject_Scriptable>;
    static const Table table{
        {L"get", Table::Bind(&CWbemClassObject_Scriptable::HandleJScriptFunc_Get)},
    };
    return table;
}

}  // namespace

bool CWbemLocator_Scriptable::ExecuteOwn(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                                         const ScriptVariable* argv) {
    return LocatorTable().Dispatch(this, name, result, argc, argv);
}

bool CWbemLocator_Scriptable::HandleJScriptFunc_ConnectServer(ScriptVariable& result, unsigned argc,
                                                              const ScriptVariable* argv) {
    // Connection failures still return true, with an Empty result, so the script tells a failed
    // connection from bad arguments by the result alone.
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile,
                  "Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_ConnectServer",
                  L"Incorrect parameters: %d", argc);
        return false;
    }
    ConnectServer(argv[0].bstrVal, result);
    return true;
}

void CWbemLocator_Scriptable::ConnectServer(BSTR nameSpace, ScriptVariable& result) {
    constexpr const char* kFunction = "Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_ConnectServer";
    // Emptied first, so every early return below leaves Empty.
    result.Reset();
    // The locator is created on the first call and then kept. A failed creation resets it, so the
    // next call tries again.
    if (!locator_) {
        const HRESULT hr =
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator_.put_void());
        if (FAILED(hr) || !locator_) {
            locator_.reset();
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Unable to load the WMI locator - 0x%08X", Hex(hr));
            return;
        }
    }
    ComPtr<IWbemServices> services;
    // Null user, password, locale and authority connect with the current user's identity.
    HRESULT hr = locator_->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
    if (FAILED(hr) || !services) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to connect to the WMI server using '%s' - 0x%08X",
                  nameSpace ? nameSpace : L"", Hex(hr));
        return;
    }
    // Every call on the services proxy is authenticated, and WMI may impersonate the caller. If
    // setting this fails, the connection is dropped and the result stays Empty.
    hr = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Unable to set the Server Proxy for user-impersonation - 0x%08X", Hex(hr));
        return;
    }
    // The services interface moves into the new wrapper, so the local ComPtr no longer holds it.
    result = ScriptVariable(std::make_shared<CWbemServices_Scriptable>(std::move(services)));
}

bool CWbemLocator_Scriptable::HandleJScriptFunc_QueryAll(ScriptVariable& result, unsigned argc,
                                                         const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::kOptional | Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile,
                  "Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_QueryAll", L"Incorrect parameters: %d",
                  argc);
        return false;
    }
    if (argc > 2) return true;  // nothing is done for more than two arguments
    // Two arguments are (namespace, class); one argument is (class), with kDefaultNamespace as the
    // namespace.
    BSTR nameSpace = argc == 2 ? argv[0].bstrVal : nullptr;
    // Declared at function scope so that the default namespace string outlives the ConnectServer
    // call that reads nameSpace.
    BStr defaultNamespace;
    if (argc == 1) {
        defaultNamespace = BStr(kDefaultNamespace);
        nameSpace = defaultNamespace.get();
    }
    // The class is always the last argument: argv[0] for one argument, argv[1] for two.
    const ScriptVariable& className = argv[argc - 1];
    ScriptVariable services;
    ConnectServer(nameSpace, services);
    // A failed connection returns true and leaves result as the caller passed it.
    if (services.kind != Script::Object || !services.objectVal) return true;
    // E.g. class Win32_Process gives "SELECT * FROM Win32_Process". The name is inserted as it is,
    // with no quoting.
    const ScriptVariable query(L"SELECT * FROM " + std::wstring(className.Text()));
    // Goes through the services wrapper's own method table, so execQuery's argument check, result
    // and return value apply unchanged.
    return services.objectVal->Execute(L"execQuery", result, 1, &query);
}

bool CWbemServices_Scriptable::Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                                       const ScriptVariable* argv) {
    return ServicesTable().Dispatch(this, name, result, argc, argv);
}

bool CWbemServices_Scriptable::HandleJScriptFunc_ExecQuery(ScriptVariable& result, unsigned argc,
                                                           const ScriptVariable* argv) {
    constexpr const char* kFunction = "Zentra::Analytics::CWbemServices_Scriptable::HandleJScriptFunc_ExecQuery";
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Incorrect parameters: %d", argc);
        return false;
    }
    // A wrapper built with a null interface logs, returns true and does not set result.
    if (!services_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Invalid State: Serice object is [null]");
        return true;
    }
    // WMI takes the query language as a BSTR; a null pointer here is treated as a failed
    // allocation.
    BStr language(L"WQL");
    if (language.get() == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Out of memory");
        return false;
    }
    ComPtr<IEnumWbemClassObject> enumerator;
    // Forward-only with immediate return: the call does not wait for every result, and objects
    // already read are not kept for another pass.
    const HRESULT hr =
        services_->ExecQuery(language.get(), argv[0].bstrVal, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                             nullptr, enumerator.put());
    // A failed query logs nothing, leaves result untouched and still returns true.
    if (SUCCEEDED(hr) && enumerator)
        result = ScriptVariable(std::make_shared<CEnumWbemClassObject_Scriptable>(std::move(enumerator)));
    return true;
}

bool CEnumWbemClassObject_Scriptable::Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                                              const ScriptVariable* argv) {
    return EnumTable().Dispatch(this, name, result, argc, argv);
}

bool CEnumWbemClassObject_Scriptable::HandleJScriptFunc_Reset(ScriptVariable& result, unsigned, const ScriptVariable*) {
    constexpr const char* kFunction = "Zentra::Analytics::CEnumWbemClassObject_Scriptable::HandleJScriptFunc_Reset";
    if (!enumerator_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Invalid State: Enum object is [null]");
        return false;
    }
    // A failed Reset, e.g. on this forward-only enumerator after objects were read, returns true
    // with result untouched and returned_ kept.
    if (FAILED(enumerator_->Reset())) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Iterator Reset Failed");
        return true;
    }
    // Only a successful reset sets the count of the last next back to zero.
    returned_ = 0;
    result = ScriptVariable(true);
    return true;
}

bool CEnumWbemClassObject_Scriptable::HandleJScriptFunc_Next(ScriptVariable& result, unsigned, const ScriptVariable*) {
    if (!enumerator_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile,
                  "Zentra::Analytics::CEnumWbemClassObject_Scriptable::HandleJScriptFunc_Next",
                  L"Invalid State: Enum object is [null]");
        return false;
    }
    IWbemClassObject* object = nullptr;
    // Waits without a time limit for one object. returned_ receives how many came back, which is 0
    // at the end of the results.
    const HRESULT hr = enumerator_->Next(WBEM_INFINITE, 1, &object, &returned_);
    // Attach takes over the reference that Next handed out without adding one, so the object is
    // released when held goes out of scope unless it was moved into a wrapper.
    ComPtr<IWbemClassObject> held = ComPtr<IWbemClassObject>::Attach(object);
    // At the end Next gives a success code but no object, so result is left untouched; the call
    // returns true either way.
    if (SUCCEEDED(hr) && held) result = ScriptVariable(std::make_shared<CWbemClassObject_Scriptable>(std::move(held)));
    return true;
}

bool CWbemClassObject_Scriptable::Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                                          const ScriptVariable* argv) {
    return ClassObjectTable().Dispatch(this, name, result, argc, argv);
}

bool CWbemClassObject_Scriptable::HandleJScriptFunc_Get(ScriptVariable& result, unsigned argc,
                                                        const ScriptVariable* argv) {
    constexpr const char* kFunction = "Zentra::Analytics::CWbemClassObject_Scriptable::HandleJScriptFunc_Get";
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Incorrect parameters: %d", argc);
        return false;
    }
    if (!object_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Invalid State: Class object is [null]");
        return false;
    }
    // A null BSTR counts as an empty string, so it is passed as L"" rather than as null.
    const wchar_t* name = argv[0].bstrVal ? argv[0].bstrVal : L"";
    Lodestar::Com::Variant value;
    // Flags 0 and null type and flavor outputs: only the value is read.
    const HRESULT hr = object_->Get(name, 0, &value, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        // ScriptVariable's assignment from VARIANT decides how each variant type becomes a script
        // value.
        result = static_cast<const VARIANT&>(value);
    } else {
        // A missing property is logged at information level, not as an error. It leaves result
        // untouched and still returns true.
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"No such property: '%s' (0x%08X)", name, Hex(hr));
    }
    return true;
}

}  // namespace Zentra::Analytics
