/*
 * Gives every CPlugin the script methods GetName and GetVersion from one shared table. That table
 * is consulted only after the derived class's ExecuteOwn has returned false.
 */
#include "script/Plugin.h"

namespace Zentra::Analytics {
namespace {

const Script::MethodTable<CPlugin>& BaseTable() {
    // A function-local static, built on first use and only read afterwards.
    static const Script::MethodTable<CPlugin> table{
        LS_METHOD(CPlugin, GetName),
        LS_METHOD(CPlugin, GetVersion),
    };
    return table;
}

}  // namespace

bool CPlugin::Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                      const Script::ScriptVariable* argv) {
    // A derived entry with the same name wins. A derived handler that returns false also falls
    // through to this table.
    if (ExecuteOwn(name, result, argc, argv)) return true;
    return BaseTable().Dispatch(this, name, result, argc, argv);
}

bool CPlugin::HandleJScriptFunc_GetName(Script::ScriptVariable& result, unsigned, const Script::ScriptVariable*) {
    result = Script::ScriptVariable(GetName());
    return true;
}

bool CPlugin::HandleJScriptFunc_GetVersion(Script::ScriptVariable& result, unsigned, const Script::ScriptVariable*) {
    result = Script::ScriptVariable(GetVersion());
    return true;
}

}  // namespace Zentra::Analytics
