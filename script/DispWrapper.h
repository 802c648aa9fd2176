// CDispWrapper: shows a native IScriptableObject to the script engine as an IDispatch.
//
// Every name the engine asks for gets a DISPID (2, 3, ... per wrapper, in order of first request);
// Invoke turns the Automation arguments back into script order and calls Execute with the name,
// whatever the call flags say. The second face, IGetScriptableObject, hands the wrapped object back
// so that a native object returning from the script is the same shared object.
//
// COM reference counted (platform/com/ComObject.h: made with MakeComObject). Invoke and
// GetIDsOfNames are called on the script host thread only; the count is atomic.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/com/ComObject.h"
#include "script/MethodTable.h"
#include "script/ScriptableObject.h"

namespace Zentra::Script {

class CDispWrapper final : public Lodestar::Com::ComObject<IDispatch, IGetScriptableObject> {
public:
    explicit CDispWrapper(std::shared_ptr<IScriptableObject> object);

    HRESULT QueryInterface(REFIID iid, void** object) override;

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override;

    HRESULT GetScriptableObject(std::shared_ptr<IScriptableObject>* object) override;

    const std::shared_ptr<IScriptableObject>& Object() const { return object_; }

private:
    ~CDispWrapper() override;

    std::shared_ptr<IScriptableObject> object_;
    DISPID lastDispId_ = 1;
    std::unordered_map<DISPID, std::wstring> names_;
    std::unordered_map<std::wstring, DISPID, NameHash, std::equal_to<>> ids_;
};

}  // namespace Zentra::Script
