// Module: the host framework's view of a module object, driven through the exported module
// functions: Initialize (after the base initialisation), Start, Stop, Uninitialize.
//
// Called on the host's threads, one call at a time per module. Results are MODULE_STATUS codes.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "hostbinding/ModuleStatus.h"

namespace Zentra {

class MessageBus;
namespace internal {
class ModuleManagerShim;
}

class Module {
public:
    virtual ~Module() = default;
    virtual MODULE_STATUS Initialize() = 0;
    virtual MODULE_STATUS Start() = 0;
    virtual MODULE_STATUS Stop() = 0;
    virtual MODULE_STATUS Uninitialize() = 0;
    virtual MODULE_STATUS baseInitialize(const std::wstring& moduleName, const std::wstring& secondName,
                                         const std::unordered_map<std::wstring, std::wstring>& settings,
                                         std::shared_ptr<internal::ModuleManagerShim> moduleManager,
                                         std::shared_ptr<MessageBus> messageBus) = 0;
};

}  // namespace Zentra
