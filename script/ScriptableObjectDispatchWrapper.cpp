/*
 * Carries a native call into a script dispatch object. Execute resolves the member name to a
 * DISPID, converts each ScriptVariable argument to a VARIANT, invokes the member as a method and
 * turns the returned VARIANT back into the result. Every VARIANT it filled is cleared before it
 * returns, whether the call succeeded or failed.
 */
#include "script/ScriptableObjectDispatchWrapper.h"

#include <memory>

#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "script/ScriptVariable.h"
#include "support/logging/Log.h"

namespace Zentra::Script {

CScriptableObjectDispatchWrapper::CScriptableObjectDispatchWrapper(IDispatch* dispatch) : dispatch_(dispatch) {}

bool CScriptableObjectDispatchWrapper::Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                                               const ScriptVariable* argv) {
    const wchar_t* safeName = name ? name : L"";
    HRESULT hr = E_POINTER;
    std::unique_ptr<VARIANT[]> args;
    VARIANT value;
    VariantInit(&value);
    // A non-null argv is needed only when there are arguments. With a null dispatch the status
    // stays E_POINTER, while argc above 0 with a null argv becomes E_INVALIDARG.
    if (dispatch_ && (argc == 0 || argv != nullptr)) {
        Lodestar::Com::BStr bname(safeName);
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[1] = {bname.get()};
        // A failed BSTR allocation is reported as E_OUTOFMEMORY, so a null name never reaches
        // GetIDsOfNames.
        hr = bname.get() ? dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) : E_OUTOFMEMORY;
        if (SUCCEEDED(hr)) {
            DISPPARAMS params{nullptr, nullptr, 0, 0};
            if (argc != 0) {
                args.reset(new VARIANT[argc]);
                for (std::uint32_t i = 0; i < argc; ++i) ScriptVariable::ConvertToVariant(&args[i], argv[i]);
                params.rgvarg = args.get();
                params.cArgs = argc;
            }
            hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &value, nullptr,
                                   nullptr);
        }
    } else if (dispatch_) {
        hr = E_INVALIDARG;
    }
    const bool ok = SUCCEEDED(hr);
    if (ok) {
        // The result is overwritten only on success, through the VARIANT assignment; on failure it
        // keeps whatever it held before.
        result = value;
    } else {
        LS_LOG_AT(ETWLogging::kLevelError, "ScriptableObjectDispatchWrapper",
                  "Zentra::Script::CScriptableObjectDispatchWrapper::Execute",
                  L"Error invoking entryPoint(%s) on dispatch object: %d", safeName, static_cast<int>(hr));
    }
    if (args) {
        for (std::uint32_t i = 0; i < argc; ++i) VariantClear(&args[i]);
    }
    VariantClear(&value);
    return ok;
}

}  // namespace Zentra::Script
