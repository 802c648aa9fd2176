/*
 * Handles the script's calls on its "internal" object. Execute answers only the exact name
 * "AddScript" and hands it to HandleJScriptFunc_AddScript, which takes one String argument and
 * passes its text to the owning host's AddScript. A null host is logged at construction, and every
 * later call then fails.
 */
#include "script/JavaScriptHostInternalAPI.h"

#include <cwchar>

#include "script/MethodTable.h"
#include "support/logging/Log.h"

namespace Zentra::Script {
namespace {
constexpr const char* kFile = "JavaScriptHostInternalAPI";
}

CScriptHostInternalAPI::CScriptHostInternalAPI(IScriptHost* host) : host_(host) {
    if (host_ == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CScriptHostInternalAPI::CScriptHostInternalAPI",
                  L"m_scriptHost is NULL");
    }
}

bool CScriptHostInternalAPI::Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                                     const ScriptVariable* argv) {
    if (host_ == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CScriptHostInternalAPI::Execute",
                  L"Scripthost is not initialized");
        return false;
    }
    // Any other name, including a null one, yields false and leaves result untouched.
    if (name != nullptr && std::wcscmp(name, L"AddScript") == 0) {
        return HandleJScriptFunc_AddScript(result, argc, argv) == S_OK;
    }
    return false;
}

HRESULT CScriptHostInternalAPI::HandleJScriptFunc_AddScript(ScriptVariable& result, unsigned argc,
                                                            const ScriptVariable* argv) {
    if (host_ == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CScriptHostInternalAPI::HandleJScriptFunc_AddScript",
                  L"m_scriptHost is NULL");
        return E_ABORT;
    }
    // Set before the argument check, so a refused call still leaves the script a false value;
    // Execute then returns false because E_INVALIDARG is not S_OK.
    result = ScriptVariable(false);
    if (!CheckParameters(argc, argv, {String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Script::CScriptHostInternalAPI::HandleJScriptFunc_AddScript",
                  L"Invalid parameters");
        return E_INVALIDARG;
    }
    // A String whose BSTR is null is passed on as empty text.
    const bool added = host_->AddScript(argv[0].bstrVal ? argv[0].bstrVal : L"");
    result = ScriptVariable(added);
    return S_OK;
}

}  // namespace Zentra::Script
