// CScriptableObjectDispatchWrapper: shows a script object or function (an IDispatch from the
// engine) to native code as an IScriptableObject.
//
// Holds one reference on the dispatch object, released when the wrapper is destroyed; it must be
// destroyed before the script engine closes. Execute enters the script engine, so it belongs on
// the script host thread. Arguments go out in the given order, not reversed, so a script function
// receives the native arguments last-first. A wrapper around a null pointer fails every call.
#pragma once

#include "platform/com/ComPtr.h"
#include "script/ScriptableObject.h"

namespace Zentra::Script {

class CScriptableObjectDispatchWrapper final : public IScriptableObject {
public:
    // Takes a reference of its own on `dispatch` (which may be null).
    explicit CScriptableObjectDispatchWrapper(IDispatch* dispatch);
    CScriptableObjectDispatchWrapper(const CScriptableObjectDispatchWrapper&) = delete;
    CScriptableObjectDispatchWrapper& operator=(const CScriptableObjectDispatchWrapper&) = delete;

    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override;

    IDispatch* Dispatch() const { return dispatch_.get(); }

private:
    Lodestar::Com::ComPtr<IDispatch> dispatch_;
};

}  // namespace Zentra::Script
