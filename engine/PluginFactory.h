// CPluginFactory: how the script obtains native plugins ("Create") and automation objects of other
// components ("CreateFromGuid"), plus the process-wide registry of plugin names.
//
// Registry: name (exact, case-sensitive) → creator making a new object per call. It is written on
// the controlling thread only before the script thread starts and read on the script thread, so it
// takes no lock. The factory object itself is stateless and used on the script thread.
// Failure: an unknown name gives an empty object (the script's calls on it fail); bad arguments are
// a failed call with a diagnostic; nothing throws.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "script/MethodTable.h"
#include "script/ScriptVariable.h"
#include "script/ScriptableObject.h"

namespace Zentra::Analytics {

using PluginCreator = std::function<std::shared_ptr<Script::IScriptableObject>()>;

// Binds `name` to `creator`, replacing an earlier creator of that name.
void RegisterPlugin(const std::wstring& name, PluginCreator creator);
// Forgets every registration (for hosts that unload, and for tests).
void ClearPluginRegistry();

class IFactory {
public:
    virtual ~IFactory() = default;
    virtual std::shared_ptr<Script::IScriptableObject> Create(const std::wstring& name) = 0;
};

class CPluginFactory : public IFactory, public Script::IScriptableObject {
public:
    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) override;
    std::shared_ptr<Script::IScriptableObject> Create(const std::wstring& name) override;

    bool HandleJScriptFunc_GetVersion(Script::ScriptVariable& result, unsigned argc,
                                      const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Create(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_CreateFromGuid(Script::ScriptVariable& result, unsigned argc,
                                          const Script::ScriptVariable* argv);

    // An automation object of the class `clsid` wrapped for native and script use; null on failure.
    static std::shared_ptr<Script::IScriptableObject> GetDispatchWrappedObject(const wchar_t* clsid,
                                                                               bool allowClassFactory);
};

}  // namespace Zentra::Analytics
