/*
 * Keeps a first-in, first-out queue of script values. Push appends at the back, Pop drops the
 * front, and Front, Back, Size and IsEmpty inspect the queue. The plain methods hold the queue
 * logic. Each HandleJScriptFunc_ wrapper is reached by name through ExecuteOwn's static table,
 * checks the argument count and turns the answer into `result`. Wrappers return false only for
 * wrong arguments. An empty queue or a refused push comes back as a value in `result`.
 */
#include "plugins/variables/ScriptVariableQueue.h"

#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "ScriptVariableQueuePlugin";

const Script::MethodTable<CScriptVariableQueue>& Methods() {
    static const Script::MethodTable<CScriptVariableQueue> table{
        LS_METHOD(CScriptVariableQueue, IsEmpty), LS_METHOD(CScriptVariableQueue, Size),
        LS_METHOD(CScriptVariableQueue, Front),   LS_METHOD(CScriptVariableQueue, Back),
        LS_METHOD(CScriptVariableQueue, Push),    LS_METHOD(CScriptVariableQueue, Pop),
    };
    return table;
}

// The methods without parameters refuse any argument.
bool NoArguments(unsigned argc, const char* function) {
    if (argc == 0) return true;
    LS_LOG_AT(ETWLogging::kLevelError, kFile, function, L"Incorrect number of parameters: %d", argc);
    return false;
}

}  // namespace

std::wstring CScriptVariableQueue::GetName() { return L"ScriptVariable Queue Plugin"; }

std::wstring CScriptVariableQueue::GetVersion() { return L"1"; }

bool CScriptVariableQueue::ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                                      const Script::ScriptVariable* argv) {
    return Methods().Dispatch(this, name, result, argc, argv);
}

bool CScriptVariableQueue::IsEmpty() { return elements_.empty(); }

std::uint64_t CScriptVariableQueue::Size() { return elements_.size(); }

// Returns a copy of the oldest element in a new shared_ptr, or null when the queue is empty, so
// callers can tell "nothing" apart from a stored value.
std::shared_ptr<Script::ScriptVariable> CScriptVariableQueue::Front() {
    if (elements_.empty()) return nullptr;
    return std::make_shared<Script::ScriptVariable>(elements_.front());
}

std::shared_ptr<Script::ScriptVariable> CScriptVariableQueue::Back() {
    if (elements_.empty()) return nullptr;
    return std::make_shared<Script::ScriptVariable>(elements_.back());
}

bool CScriptVariableQueue::Push(const Script::ScriptVariable& value) {
    // Empty values are never stored, which is what lets an Empty result from Front or Back mean
    // that the queue is empty.
    if (value.kind == Script::Empty) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CScriptVariableQueue::Push",
                  L"Tried to push an empty element. Going to ignore element");
        return false;
    }
    elements_.push_back(value);
    return true;
}

// Removes the oldest element without returning it, so a script reads it with Front first.
bool CScriptVariableQueue::Pop() {
    if (elements_.empty()) return false;
    elements_.pop_front();
    return true;
}

bool CScriptVariableQueue::HandleJScriptFunc_IsEmpty(Script::ScriptVariable& result, unsigned argc,
                                                     const Script::ScriptVariable*) {
    if (!NoArguments(argc, "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_IsEmpty")) return false;
    result = Script::ScriptVariable(IsEmpty());
    return true;
}

bool CScriptVariableQueue::HandleJScriptFunc_Size(Script::ScriptVariable& result, unsigned argc,
                                                  const Script::ScriptVariable*) {
    if (!NoArguments(argc, "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Size")) return false;
    // The count is narrowed to the script's signed 32-bit Int.
    result = Script::ScriptVariable(static_cast<std::int32_t>(Size()));
    return true;
}

bool CScriptVariableQueue::HandleJScriptFunc_Front(Script::ScriptVariable& result, unsigned argc,
                                                   const Script::ScriptVariable*) {
    if (!NoArguments(argc, "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Front")) return false;
    // An empty queue resets the result to Empty and the call still succeeds.
    if (const auto value = Front()) {
        result = *value;
    } else {
        result.Reset();
    }
    return true;
}

bool CScriptVariableQueue::HandleJScriptFunc_Back(Script::ScriptVariable& result, unsigned argc,
                                                  const Script::ScriptVariable*) {
    if (!NoArguments(argc, "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Back")) return false;
    if (const auto value = Back()) {
        result = *value;
    } else {
        result.Reset();
    }
    return true;
}

bool CScriptVariableQueue::HandleJScriptFunc_Push(Script::ScriptVariable& result, unsigned argc,
                                                  const Script::ScriptVariable* argv) {
    constexpr const char* kFunction = "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Push";
    // Exactly one argument is required; extra arguments are refused, not ignored.
    if (argc != 1) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Incorrect number of parameters: %d", argc);
        return false;
    }
    if (argv == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"parameterList is NULL");
        return false;
    }
    // The wrapper succeeds even when Push refuses an Empty value, and the script sees false in the
    // result.
    result = Script::ScriptVariable(Push(argv[0]));
    return true;
}

bool CScriptVariableQueue::HandleJScriptFunc_Pop(Script::ScriptVariable& result, unsigned argc,
                                                 const Script::ScriptVariable*) {
    if (!NoArguments(argc, "Zentra::Analytics::CScriptVariableQueue::HandleJScriptFunc_Pop")) return false;
    // Popping an empty queue is not an error: the call succeeds with false in the result.
    result = Script::ScriptVariable(Pop());
    return true;
}

}  // namespace Zentra::Analytics
