// CScriptVariableQueue: the "queue" plugin, a first-in-first-out queue of script values.
//
// Ownership: the plugin factory makes a new, separate queue for every request; the script keeps it
// alive while it holds it. Elements are kept by copy; there is no size limit.
// Threads: the script host thread only; no locks.
// Failure: wrong argument counts fail the script call (false from Execute) with a level-4
// diagnostic; pushing an Empty value is refused (false, level-4 diagnostic); Pop on an empty queue
// is false; Front/Back of an empty queue are null. Nothing throws.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "script/Plugin.h"
#include "script/ScriptVariable.h"

namespace Zentra::Analytics {

class CScriptVariableQueue : public CPlugin {
public:
    CScriptVariableQueue() = default;
    ~CScriptVariableQueue() override = default;

    std::wstring GetName() override;     // "ScriptVariable Queue Plugin"
    std::wstring GetVersion() override;  // "1"

    virtual bool IsEmpty();
    virtual std::uint64_t Size();
    // Copies of the first / last element; null when the queue is empty. The queue is unchanged.
    virtual std::shared_ptr<Script::ScriptVariable> Front();
    virtual std::shared_ptr<Script::ScriptVariable> Back();
    // Appends a copy; an Empty value is refused (false).
    virtual bool Push(const Script::ScriptVariable& value);
    // Removes the first element; false when there is none.
    virtual bool Pop();

    bool HandleJScriptFunc_IsEmpty(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Size(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Front(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Back(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Push(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Pop(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override;

private:
    std::deque<Script::ScriptVariable> elements_;
};

}  // namespace Zentra::Analytics
