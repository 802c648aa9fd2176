// IOCContainer: a small service container: shared instances registered by type and registration
// name, looked up the same way. Guarded by its own mutex; any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

#include "platform/threads/Mutex.h"

namespace Zentra {

class IOCContainer {
public:
    template <class T>
    void RegisterInstance(std::shared_ptr<T> instance, const std::wstring& name) {
        Lodestar::Threads::LockGuard lock(mutex_);
        instances_[{std::type_index(typeid(T)), name}] = std::static_pointer_cast<void>(std::move(instance));
    }

    // The instance registered for T under `name`, or null.
    template <class T>
    std::shared_ptr<T> Resolve(const std::wstring& name) const {
        Lodestar::Threads::LockGuard lock(mutex_);
        const auto it = instances_.find({std::type_index(typeid(T)), name});
        return it == instances_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable Lodestar::Threads::Mutex mutex_;
    std::map<std::pair<std::type_index, std::wstring>, std::shared_ptr<void>> instances_ LS_GUARDED_BY(mutex_);
};

}  // namespace Zentra
