// CQueueHandlerScriptableObject<T>: an event queue the script can push into ("Push").
//
// The queue face is CQueueHandlerTemplate<T>; the IScriptableObject face serves the script's
// `external.EventQueue.Push(value)` and is safe from any thread, as the queue is. Handlers answer
// HRESULTs: Execute is true exactly when the handler gave S_OK; an unknown name is E_NOTIMPL.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "script/MethodTable.h"
#include "script/ScriptVariable.h"
#include "script/ScriptableObject.h"
#include "support/queue/QueueHandlerTemplate.h"

namespace Zentra::Analytics {

template <>
struct QueueElementTypeName<Script::ScriptVariable> {
    static constexpr const char* value = "struct Zentra::Script::ScriptVariable";
};

template <class T>
class CQueueHandlerScriptableObject : public CQueueHandlerTemplate<T>, public Script::IScriptableObject {
public:
    using Handler = HRESULT (CQueueHandlerScriptableObject::*)(Script::ScriptVariable& result, std::uint32_t argc,
                                                               const Script::ScriptVariable* argv);

    explicit CQueueHandlerScriptableObject(std::int64_t maxAgeSeconds = CQueueHandlerTemplate<T>::kNoLimit)
        : CQueueHandlerTemplate<T>(maxAgeSeconds) {
        methods_.emplace(L"Push", &CQueueHandlerScriptableObject::HandleJScriptFunc_Push);
    }

    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) override {
        return ExecuteMethod(name, result, argc, argv) == S_OK;
    }

    virtual HRESULT ExecuteMethod(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                                  const Script::ScriptVariable* argv) {
        const auto it = methods_.find(std::wstring_view(name ? name : L""));
        if (it == methods_.end()) return E_NOTIMPL;
        return (this->*(it->second))(result, argc, argv);
    }

    // Queues the first argument (of any kind), stamped now; further arguments are ignored.
    HRESULT HandleJScriptFunc_Push(Script::ScriptVariable& result, std::uint32_t argc,
                                   const Script::ScriptVariable* argv) {
        if (argc == 0 || !Script::CheckParameters(argc, argv, {Script::kAnyKind})) {
            LS_LOG_AT(ETWLogging::kLevelError, "QueueHandlerScriptableObject",
                      ("Zentra::Analytics::CQueueHandlerScriptableObject<" +
                       std::string(QueueElementTypeName<T>::value) + ">::HandleJScriptFunc_Push")
                          .c_str(),
                      L"Invalid parameters");
            return E_INVALIDARG;
        }
        this->Push(CQueueHandlerTemplate<T>::MakeElement(T(argv[0])));
        return S_OK;
    }

private:
    std::unordered_map<std::wstring, Handler, Script::NameHash, std::equal_to<>> methods_;
};

using CEventQueue = CQueueHandlerScriptableObject<Script::ScriptVariable>;

}  // namespace Zentra::Analytics
