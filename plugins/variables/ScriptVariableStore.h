// CScriptVariableStore: the engine's named-value store, reached by the script as
// external.ScriptVariableStore ("Get" and "Set").
//
// Ownership: one per engine, created by the bootstrap and held (shared) by the script host's
// "external" object; values are kept by copy (a String owns its own text, an Object is shared).
// Names are exact and case-sensitive. Threads: the script host thread only; no locks.
// Failure: a missing name is a null result from Get (a level-2 diagnostic); script calls with wrong
// arguments fail (false from Execute) with a level-4 diagnostic. Nothing throws.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "script/MethodTable.h"
#include "script/ScriptVariable.h"
#include "script/ScriptableObject.h"

namespace Zentra::Analytics {

class CScriptVariableStore : public Script::IScriptableObject {
public:
    CScriptVariableStore() = default;
    ~CScriptVariableStore() override = default;

    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) override;

    // A new copy of the value stored under `name`; null when there is none.
    virtual std::shared_ptr<Script::ScriptVariable> Get(std::wstring_view name);
    // Stores a copy of `value` under `name`, replacing what was there. Empty values are stored too.
    virtual void Set(std::wstring_view name, const Script::ScriptVariable& value);

    // "Get": String name -> the stored value, or Empty when the name is absent.
    bool HandleJScriptFunc_Get(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    // "Set": String name, then a value of any kind; a call with only the name stores Empty.
    bool HandleJScriptFunc_Set(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);

private:
    std::unordered_map<std::wstring, Script::ScriptVariable, Script::NameHash, std::equal_to<>> values_;
};

}  // namespace Zentra::Analytics
