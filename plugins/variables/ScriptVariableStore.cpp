/*
 * Keeps the engine's named script values in a map and serves the script's "Get" and "Set" calls.
 * Execute looks the called name up in a method table that is built once, and that table forwards
 * the call to the matching HandleJScriptFunc_ method. Each handler checks the arguments, then
 * calls the virtual Get or Set. Both of those copy values in and out, so the script never holds a
 * reference into the map.
 */
#include "plugins/variables/ScriptVariableStore.h"

#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "ScriptVariableStore";

// A function-local static, so the table is built on the first dispatch and reused by every store
// after that.
const Script::MethodTable<CScriptVariableStore>& Methods() {
    static const Script::MethodTable<CScriptVariableStore> table{
        LS_METHOD(CScriptVariableStore, Get),
        LS_METHOD(CScriptVariableStore, Set),
    };
    return table;
}

}  // namespace

bool CScriptVariableStore::Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                                   const Script::ScriptVariable* argv) {
    // The Dispatch call both resolves the name and invokes the handler. Its return value becomes
    // the script call's success.
    return Methods().Dispatch(this, name, result, argc, argv);
}

std::shared_ptr<Script::ScriptVariable> CScriptVariableStore::Get(std::wstring_view name) {
    // NameHash with std::equal_to<> lets the wstring_view be looked up directly, without building
    // a std::wstring key.
    const auto it = values_.find(name);
    if (it == values_.end()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::Analytics::CScriptVariableStore::Get",
                  L"Unable to find requested variable %s", std::wstring(name));
        return nullptr;
    }
    return std::make_shared<Script::ScriptVariable>(it->second);
}

void CScriptVariableStore::Set(std::wstring_view name, const Script::ScriptVariable& value) {
    const auto it = values_.find(name);
    if (it == values_.end()) {
        // Only a new name allocates an owned key string. An existing name keeps its key and gets
        // its value assigned.
        values_.emplace(std::wstring(name), value);
    } else {
        it->second = value;
    }
}

bool CScriptVariableStore::HandleJScriptFunc_Get(Script::ScriptVariable& result, unsigned argc,
                                                 const Script::ScriptVariable* argv) {
    // Reset first, so every failing path, including a missing name, leaves the script an Empty
    // result.
    result.Reset();
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CScriptVariableStore::HandleJScriptFunc_Get",
                  L"Invalid parameters");
        return false;
    }
    // A null from Get has already logged its warning. The call still succeeds, with the result
    // left Empty.
    if (const auto value = Get(argv[0].Text())) result = *value;
    return true;
}

bool CScriptVariableStore::HandleJScriptFunc_Set(Script::ScriptVariable& result, unsigned argc,
                                                 const Script::ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::kAnyKind})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CScriptVariableStore::HandleJScriptFunc_Set",
                  L"Invalid parameters");
        return false;
    }
    // The any-kind code also passes when the value is left out; the name then holds Empty.
    Set(argv[0].Text(), argc >= 2 ? argv[1] : Script::ScriptVariable());
    return true;
}

}  // namespace Zentra::Analytics
