// CPluginFactory: how the script obtains native plugins ("Create", from its engine's plugin
// registry) and automation objects of other components ("CreateFromGuid").
//
// Ownership: shares the registry with the engine host that made it. Threads: used on the script
// thread; the registry locks for itself.
// Failure: an unknown name gives an empty object (the script's calls on it fail); bad arguments are
// a failed call with a diagnostic; nothing throws.
#pragma once

#include <memory>
#include <string>

#include "engine/PluginRegistry.h"
#include "script/MethodTable.h"
#include "script/ScriptVariable.h"
#include "script/ScriptableObject.h"

namespace Zentra::Analytics {

class IFactory {
public:
    virtual ~IFactory() = default;
    virtual std::shared_ptr<Script::IScriptableObject> Create(const std::wstring& name) = 0;
};

class CPluginFactory : public IFactory, public Script::IScriptableObject {
public:
    explicit CPluginFactory(std::shared_ptr<const CPluginRegistry> plugins);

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

private:
    std::shared_ptr<const CPluginRegistry> plugins_;
};

}  // namespace Zentra::Analytics
