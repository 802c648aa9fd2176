// CScriptHostInternalAPI: the script's "internal" object. Its one method, "AddScript", hands more
// script text to the same engine; a text that fails to parse answers false rather than throwing.
//
// Holds a plain pointer to the host that owns it (the host keeps it alive for as long as the
// script can reach it). Script host thread only.
#pragma once

#include "script/ScriptHost.h"
#include "script/ScriptVariable.h"

namespace Zentra::Script {

class CScriptHostInternalAPI final : public IScriptableObject {
public:
    explicit CScriptHostInternalAPI(IScriptHost* host);
    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override;
    HRESULT HandleJScriptFunc_AddScript(ScriptVariable& result, unsigned argc, const ScriptVariable* argv);

private:
    IScriptHost* host_;
};

}  // namespace Zentra::Script
