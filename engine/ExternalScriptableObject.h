// CExternalScriptableObject: the object the script sees as "external": a table of named members
// (the event queue, the variable store, the plugin factory) that the engine fills.
//
// Execute ignores arguments: a known name answers its value, an unknown one Empty and false. It has
// no lock of its own; its owner (the async script host) guards it with the lock held during every
// script call.
#pragma once

#include <string>
#include <unordered_map>

#include "script/MethodTable.h"
#include "script/ScriptVariable.h"
#include "script/ScriptableObject.h"

namespace Zentra::Analytics {

class CExternalScriptableObject : public Script::IScriptableObject {
public:
    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) override;
    // Inserts or replaces `name`.
    virtual void SetMember(const std::wstring& name, const Script::ScriptVariable& value);

private:
    std::unordered_map<std::wstring, Script::ScriptVariable, Script::NameHash, std::equal_to<>> members_;
};

}  // namespace Zentra::Analytics
