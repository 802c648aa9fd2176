// IPlugin and CPlugin: the base of every plugin the script creates through the plugin factory.
//
// CPlugin answers "GetName" and "GetVersion" for every plugin: Execute looks in the derived class's
// own table first (ExecuteOwn) and, when that yields false, in CPlugin's table. Script thread only.
#pragma once

#include <string>

#include "script/MethodTable.h"
#include "script/ScriptableObject.h"

namespace Zentra::Analytics {

class IPlugin : public Script::IScriptableObject {};

class CPlugin : public IPlugin {
public:
    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) override;
    virtual std::wstring GetName() = 0;
    virtual std::wstring GetVersion() = 0;

    bool HandleJScriptFunc_GetName(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_GetVersion(Script::ScriptVariable& result, unsigned argc,
                                      const Script::ScriptVariable* argv);

protected:
    // The derived class's own method table dispatch.
    virtual bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                            const Script::ScriptVariable* argv) = 0;
};

}  // namespace Zentra::Analytics
