// COrrinScriptHostImpl: the engine proper. It owns the engine's plugin registry (filled from the
// registration list, BuiltInPlugins.cpp, when it is made; a host may add more through Plugins()),
// creates the async script host, decides where the bootstrap script comes from (settings over
// built-in defaults), publishes a fresh variable store and a plugin factory over its registry to
// "external" and starts the script.
//
// Threads: every operation runs on the module's controlling thread; the settings lock guards only
// the engine's own settings table (the defaults are read-only).
// Ownership: owns the async script host; the destructor destroys it (joining its thread). Reached on
// the script thread itself, the destructor cannot: it stops the thread after its current call and
// leaves the host to it (an error diagnostic says so; the host's memory is not reclaimed).
// Failure: MODULE_STATUS codes with diagnostics; a missing or broken script file is reported later
// by the script host thread, not here.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "engine/IAsyncScriptHost.h"
#include "engine/PluginRegistry.h"
#include "hostbinding/ModuleStatus.h"
#include "platform/threads/Mutex.h"

namespace Zentra::Analytics {

class COrrinScriptHostImpl {
public:
    COrrinScriptHostImpl();
    virtual ~COrrinScriptHostImpl();

    // The engine's own value of `name`, else the built-in default, else "".
    std::wstring GetSetting(const std::wstring& name);
    // Sets one of the engine's own settings (hosts and runners that override the defaults).
    void SetSetting(const std::wstring& name, const std::wstring& value);

    MODULE_STATUS CreateAsyncHost();
    MODULE_STATUS Start();
    MODULE_STATUS InitializeHostFromFile();
    MODULE_STATUS InitializeHostFromContent();
    bool AddObject(const std::wstring& name, std::shared_ptr<Script::IScriptableObject> object);

    IAsyncScriptHost* ScriptHost() const { return scriptHost_.get(); }
    // The plugin names this engine's script can create.
    CPluginRegistry& Plugins() { return *plugins_; }
    // Stops the script thread (queued events stay); the host object remains for a later Start.
    void Stop();
    // Destroys the script host (closing the scripting engine). Refused on the script thread itself
    // (false, with an error diagnostic): that thread cannot wait for itself to end.
    bool DestroyAsyncHost();

private:
    bool InitPlugins();

    Lodestar::Threads::Mutex settingsLock_;
    std::unordered_map<std::wstring, std::wstring> settings_ LS_GUARDED_BY(settingsLock_);
    std::shared_ptr<CPluginRegistry> plugins_;
    std::unique_ptr<IAsyncScriptHost> scriptHost_;
};

}  // namespace Zentra::Analytics
