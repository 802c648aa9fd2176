// CPluginRegistry: the plugin names one engine offers its script through
// `external.PluginFactory.Create(name)`: name (exact, case-sensitive) → creator making a new object
// per call.
//
// Ownership: each engine host (COrrinScriptHostImpl) owns one, fills it from the registration list
// (BuiltInPlugins.cpp) and shares it with the plugin factory it publishes to its script; several
// engines in one process never share a registry.
// Threads: Add on the controlling thread (a host may add or replace plugins at any time), Create on
// the script thread; a mutex guards the names, and a creator runs outside it.
// Failure: Create answers null for an unknown name; nothing throws but std::bad_alloc from Add.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/threads/Mutex.h"
#include "script/ScriptableObject.h"

namespace Zentra::Analytics {

using PluginCreator = std::function<std::shared_ptr<Script::IScriptableObject>()>;

class CPluginRegistry {
public:
    // Binds `name` to `creator`, replacing an earlier creator of that name.
    void Add(const std::wstring& name, PluginCreator creator);
    // Binds `name` to a new `Plugin` (default-constructed) per call.
    template <class Plugin>
    void Add(const std::wstring& name) {
        Add(name, [] { return std::make_shared<Plugin>(); });
    }
    // A new object for `name`; null when the name is unknown.
    std::shared_ptr<Script::IScriptableObject> Create(const std::wstring& name) const;

private:
    mutable Lodestar::Threads::Mutex mutex_;
    std::map<std::wstring, PluginCreator> creators_ LS_GUARDED_BY(mutex_);
};

}  // namespace Zentra::Analytics
