/*
 * Implements the halyardClient script plugin. Each HandleJScriptFunc_ handler checks the script's
 * argument types and passes the strings to a matching direct method. That method rejects null or
 * empty text, creates a fresh COM object through Instantiate, wraps the inputs in BStrs, makes one
 * call and copies any out string into the result with SetText. ExecuteOwn routes a script call by
 * name through a table built once. The only state is the two class ids set by the constructor, so
 * calls share nothing and need no order; each failure logs one error and returns false.
 */
#include "plugins/halyard/HalyardClientPlugin.h"

#include <cstdint>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "plugins/halyard/HalyardInterfaces.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

using Lodestar::Com::BStr;
using Lodestar::Com::ComPtr;

constexpr const char* kFile = "HalyardClientPlugin";

// True for null and for an empty string, so both count as a missing argument; a string holding
// only a space passes.
bool Missing(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

// An object of `clsid` answering `iid`, or null after the "instantiate" message. A creation that
// succeeds without an object fails too: there would be nothing to call.
template <class Interface>
ComPtr<Interface> Instantiate(REFCLSID clsid, REFIID iid, const char* function, const wchar_t* message) {
    ComPtr<Interface> object;
    // CLSCTX_ALL lets COM use any server context the class is registered for; put_void hands over
    // the slot that receives the new interface pointer.
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.put_void());
    if (FAILED(hr) || !object) {
        // The HRESULT is cast to uint32 so that %08X prints a negative failure code as eight hex
        // digits. A success with a null object logs its own success value, for example 0x00000000.
        LS_LOG_AT(ETWLogging::kLevelError, kFile, function, message, static_cast<std::uint32_t>(hr));
        return nullptr;
    }
    return object;
}

// Copies the BSTR's characters into a new std::wstring, so the result stays valid after the BStr
// releases its string.
void SetText(Script::ScriptVariable& result, const BStr& text) {
    result = Script::ScriptVariable(std::wstring(text.view()));
}

}  // namespace

// Only the two class ids are stored, and every call creates its own object from them, so no COM
// object outlives a call.
CHalyardClientPlugin::CHalyardClientPlugin()
    : clientClass_(CLSID_HalyardClient), genericCacheClass_(CLSID_HalyardGenericCache) {}

bool CHalyardClientPlugin::GetClientID(const wchar_t* applicationId, Script::ScriptVariable& result) {
    constexpr const char* kFunction = "Zentra::Analytics::CHalyardClientPlugin::GetClientID";
    if (Missing(applicationId)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing (null) AppID");
        return false;
    }
    auto client = Instantiate<IHalyardClient>(clientClass_, IID_IHalyardClient, kFunction,
                                              L"Failed to instantiate Halyard client: 0x%08X");
    if (!client) return false;
    BStr clientId;
    // hr starts as E_OUTOFMEMORY: if the BStr holds no string (get() is null), the platform call
    // is skipped and the method fails as though memory ran out.
    HRESULT hr = E_OUTOFMEMORY;
    {
        // The in BStr lives only inside this block, so it is released right after the call and
        // before any logging.
        BStr app(applicationId);
        if (app.get() != nullptr) hr = client->GetClientID(app.get(), clientId.put());
    }
    // FAILED tests only the sign, so a positive success code such as S_FALSE still reaches
    // SetText. A failure leaves result untouched.
    if (FAILED(hr)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Failed to retrieve Halyard Client ID from appID (%s): 0x%08X", applicationId,
                  static_cast<std::uint32_t>(hr));
        return false;
    }
    SetText(result, clientId);
    return true;
}

bool CHalyardClientPlugin::ReportEventW(const wchar_t* eventData) {
    constexpr const char* kFunction = "Zentra::Analytics::CHalyardClientPlugin::ReportEventW";
    if (Missing(eventData)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing (null) event data");
        return false;
    }
    auto client = Instantiate<IHalyardClient>(clientClass_, IID_IHalyardClient, kFunction,
                                              L"Failed to instantiate Halyard client: 0x%08X");
    if (!client) return false;
    // ReportEvent has no out value, so success leaves the caller's result as it was.
    HRESULT hr = E_OUTOFMEMORY;
    {
        BStr data(eventData);
        if (data.get() != nullptr) hr = client->ReportEvent(data.get());
    }
    if (FAILED(hr)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to report event data to Halyard: 0x%08X",
                  static_cast<std::uint32_t>(hr));
        return false;
    }
    return true;
}

bool CHalyardClientPlugin::QueryPolicyItem(const wchar_t* applicationId, const wchar_t* itemName,
                                           Script::ScriptVariable& result) {
    constexpr const char* kFunction = "Zentra::Analytics::CHalyardClientPlugin::QueryPolicyItem";
    if (Missing(applicationId)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing (null) AppID");
        return false;
    }
    if (Missing(itemName)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing (null) policy item name");
        return false;
    }
    auto client = Instantiate<IHalyardClient>(clientClass_, IID_IHalyardClient, kFunction,
                                              L"Failed to instantiate Halyard client: 0x%08X");
    if (!client) return false;
    BStr value;
    HRESULT hr = E_OUTOFMEMORY;
    {
        BStr app(applicationId);
        BStr item(itemName);
        // Both conversions must hold a string. If either is null, the call is skipped and hr stays
        // E_OUTOFMEMORY.
        if (app.get() != nullptr && item.get() != nullptr)
            hr = client->QueryPolicyItem(app.get(), item.get(), value.put());
    }
    if (FAILED(hr)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to retrieve Policy Item: 0x%08X",
                  static_cast<std::uint32_t>(hr));
        return false;
    }
    SetText(result, value);
    return true;
}

bool CHalyardClientPlugin::GetCachedData(const wchar_t* applicationId, const wchar_t* serviceName,
                                         Script::ScriptVariable& result) {
    constexpr const char* kFunction = "Zentra::Analytics::CHalyardClientPlugin::GetCachedData";
    if (Missing(applicationId)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing (null) AppID");
        return false;
    }
    if (Missing(serviceName)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing (null) service name");
        return false;
    }
    // Only this method uses the generic cache class and interface instead of the client, so its
    // creation failure has its own message.
    auto cache = Instantiate<IHalyardGenericCache>(genericCacheClass_, IID_IHalyardGenericCache, kFunction,
                                                   L"Failed to instantiate Halyard Generic Cache Object: 0x%08X");
    if (!cache) return false;
    BStr data;
    HRESULT hr = E_OUTOFMEMORY;
    {
        BStr app(applicationId);
        BStr service(serviceName);
        if (app.get() != nullptr && service.get() != nullptr)
            hr = cache->GetCachedData(app.get(), service.get(), data.put());
    }
    if (FAILED(hr)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to retrieve Cached Data: 0x%08X",
                  static_cast<std::uint32_t>(hr));
        return false;
    }
    SetText(result, data);
    return true;
}

bool CHalyardClientPlugin::HandleJScriptFunc_GetClientID(Script::ScriptVariable& result, unsigned argc,
                                                         const Script::ScriptVariable* argv) {
    // A missing or non-string argument is rejected before bstrVal is read. An empty string passes
    // here and is then rejected by Missing in GetClientID.
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile,
                  "Zentra::Analytics::CHalyardClientPlugin::HandleJScriptFunc_GetClientID",
                  L"Missing Required parameter: app ID");
        return false;
    }
    return GetClientID(argv[0].bstrVal, result);
}

// The script result is unnamed and never set; the script's ReportEvent reaches ReportEventW from
// here.
bool CHalyardClientPlugin::HandleJScriptFunc_ReportEvent(Script::ScriptVariable&, unsigned argc,
                                                         const Script::ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile,
                  "Zentra::Analytics::CHalyardClientPlugin::HandleJScriptFunc_ReportEvent",
                  L"Missing Required parameter: event data");
        return false;
    }
    return ReportEventW(argv[0].bstrVal);
}

bool CHalyardClientPlugin::HandleJScriptFunc_QueryPolicyItem(Script::ScriptVariable& result, unsigned argc,
                                                             const Script::ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile,
                  "Zentra::Analytics::CHalyardClientPlugin::HandleJScriptFunc_QueryPolicyItem",
                  L"Missing Required parameter(s): appid, query");
        return false;
    }
    // argv[0] is the app id and argv[1] the item name, in the order of the two String codes
    // checked above.
    return QueryPolicyItem(argv[0].bstrVal, argv[1].bstrVal, result);
}

bool CHalyardClientPlugin::HandleJScriptFunc_GetCachedData(Script::ScriptVariable& result, unsigned argc,
                                                           const Script::ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile,
                  "Zentra::Analytics::CHalyardClientPlugin::HandleJScriptFunc_GetCachedData",
                  L"Missing Required parameter(s): appid, service");
        return false;
    }
    return GetCachedData(argv[0].bstrVal, argv[1].bstrVal, result);
}

bool CHalyardClientPlugin::ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                                      const Script::ScriptVariable* argv) {
    // This is a function-local static, built on the first call and shared by all instances. C++
    // runs its initialization only once, even if the first calls are concurrent.
    static const Script::MethodTable<CHalyardClientPlugin> table{
        LS_METHOD(CHalyardClientPlugin, GetClientID),
        LS_METHOD(CHalyardClientPlugin, ReportEvent),
        LS_METHOD(CHalyardClientPlugin, QueryPolicyItem),
        LS_METHOD(CHalyardClientPlugin, GetCachedData),
    };
    // Dispatch receives this instance, the script's name and the arguments; its bool becomes the
    // outcome of the script call.
    return table.Dispatch(this, name, result, argc, argv);
}

}  // namespace Zentra::Analytics
