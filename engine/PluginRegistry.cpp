/*
 * Maps names to creators under one mutex; Create copies the matching creator out and runs it
 * unlocked.
 */
#include "engine/PluginRegistry.h"

namespace Zentra::Analytics {

void CPluginRegistry::Add(const std::wstring& name, PluginCreator creator) {
    Lodestar::Threads::LockGuard lock(mutex_);
    creators_[name] = std::move(creator);
}

std::shared_ptr<Script::IScriptableObject> CPluginRegistry::Create(const std::wstring& name) const {
    PluginCreator creator;
    {
        Lodestar::Threads::LockGuard lock(mutex_);
        const auto it = creators_.find(name);
        if (it == creators_.end()) return nullptr;
        creator = it->second;
    }
    // Add is not held up while an object is constructed; an empty creator gives null.
    return creator ? creator() : nullptr;
}

}  // namespace Zentra::Analytics
