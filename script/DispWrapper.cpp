/*
 * Adapts an IScriptableObject to IDispatch. GetIDsOfNames gives each new name the next DISPID and
 * records it in both maps. Invoke maps the DISPID back to its name, copies the arguments out of
 * DISPPARAMS and calls Execute. Names are never removed, so both maps grow for the wrapper's life.
 */
#include "script/DispWrapper.h"

#include <memory>
#include <new>

#include "platform/com/Bstr.h"
#include "script/MethodTable.h"
#include "script/ScriptVariable.h"
#include "support/logging/Log.h"

namespace Zentra::Script {
namespace {

constexpr const char* kFile = "DispWrapper";
// Calls with up to this many arguments build them on the stack; more use a heap buffer.
constexpr std::size_t kInlineArgs = 6;

}  // namespace

CDispWrapper::CDispWrapper(std::shared_ptr<IScriptableObject> object) : object_(std::move(object)) {}

CDispWrapper::~CDispWrapper() = default;

HRESULT CDispWrapper::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
        *object = static_cast<IDispatch*>(this);
    } else if (iid == IID_IGetScriptableObject) {
        *object = static_cast<IGetScriptableObject*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT CDispWrapper::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT CDispWrapper::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT CDispWrapper::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    // A lookup that passes several names, which includes parameter names, is refused.
    if (count != 1) return E_NOTIMPL;
    if (names == nullptr || ids == nullptr) return E_INVALIDARG;
    // A null name is treated as the empty name and gets a DISPID like any other.
    const std::wstring_view name = names[0] ? std::wstring_view(names[0]) : std::wstring_view();
    if (const auto it = ids_.find(name); it != ids_.end()) {
        ids[0] = it->second;
        return S_OK;
    }
    // Example: the first new name gets 2 and the next 3; asking for the first again returns 2 from
    // ids_.
    const DISPID id = ++lastDispId_;
    auto inserted = names_.emplace(id, std::wstring(name)).first;
    ids_.emplace(inserted->second, id);
    ids[0] = id;
    return S_OK;
}

HRESULT CDispWrapper::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                             UINT*) {
    if (!object_) return E_FAIL;
    static const std::wstring kEmptyName;
    const auto nameIt = names_.find(id);
    // An unknown DISPID calls Execute with the empty name instead of failing.
    const std::wstring& name = nameIt != names_.end() ? nameIt->second : kEmptyName;

    const UINT count = params != nullptr && params->rgvarg != nullptr ? params->cArgs : 0;
    // Only as many values as the call has are made (a call without arguments makes none).
    alignas(ScriptVariable) unsigned char inlineStorage[kInlineArgs * sizeof(ScriptVariable)];
    std::unique_ptr<unsigned char[]> heapStorage;
    auto* args = reinterpret_cast<ScriptVariable*>(inlineStorage);
    if (count > kInlineArgs) {
        heapStorage.reset(new unsigned char[count * sizeof(ScriptVariable)]);
        args = reinterpret_cast<ScriptVariable*>(heapStorage.get());
    }
    // The storage is raw bytes, so each slot is constructed here, and destroyArgs runs the
    // matching destructors.
    for (UINT i = 0; i < count; ++i) new (&args[i]) ScriptVariable();
    const auto destroyArgs = [&] {
        for (UINT i = 0; i < count; ++i) args[i].~ScriptVariable();
    };
    // Automation passes arguments last-first. Example: f(a, b) arrives as rgvarg[0]=b, rgvarg[1]=a
    // and becomes args[0]=a, args[1]=b.
    for (UINT i = 0; i < count; ++i) args[i] = params->rgvarg[count - 1 - i];

    ScriptVariable value;
    ForgetArgumentRefusal();  // a refusal left by an earlier call is not this call's
    const bool ok = object_->Execute(name.c_str(), value, count, count ? args : nullptr);
    destroyArgs();
    // A call refused for its arguments says so to the script: the method and what it expects.
    if (!ok) {
        // A description is set only when Execute left a refusal and the caller gave an EXCEPINFO;
        // otherwise the caller sees only E_FAIL.
        if (std::wstring refusal = TakeArgumentRefusal(); !refusal.empty() && exception != nullptr) {
            *exception = EXCEPINFO{};
            exception->bstrDescription = SysAllocString((L"'" + name + L"' " + refusal).c_str());
        }
    }

    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, "Zentra::Script::CDispWrapper::Invoke",
              L"Executing %s with %d parameters. Result: %s", name, static_cast<int>(count), ok ? L"Success" : L"Fail");

    // The result is converted even when the call failed, giving the script whatever `value` holds.
    if (result != nullptr) ScriptVariable::ConvertToVariant(result, value);
    return ok ? S_OK : E_FAIL;
}

HRESULT CDispWrapper::GetScriptableObject(std::shared_ptr<IScriptableObject>* object) {
    if (object == nullptr) return E_POINTER;
    *object = object_;
    return S_OK;
}

}  // namespace Zentra::Script
