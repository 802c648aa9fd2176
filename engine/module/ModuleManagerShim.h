// ModuleManagerShim: the host's module manager as the module holds it: the context and callback
// the host passed at initialisation, forwarded unchanged. Any thread; no state of its own.
#pragma once

#include <cstdint>

#include "hostbinding/ModuleStatus.h"

namespace Zentra::internal {

using ModuleManagerCallback = MODULE_STATUS (*)(void* context, void* argument1, std::uint32_t zero, void* argument2);

class ModuleManagerShim {
public:
    ModuleManagerShim(void* context, ModuleManagerCallback callback) : context_(context), callback_(callback) {}

    // Calls the host's callback with (context, first, 0, second); MODULE_STATUS_INVALID_STATE
    // without a callback.
    MODULE_STATUS Call(void* first, void* second) const {
        return callback_ ? callback_(context_, first, 0, second) : MODULE_STATUS_INVALID_STATE;
    }

private:
    void* context_;
    ModuleManagerCallback callback_;
};

}  // namespace Zentra::internal
