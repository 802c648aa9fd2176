// The registration list: every plugin name an engine offers its script, one line each in
// BuiltInPlugins.cpp. Each engine host fills its own registry from it when it is made; the module
// and lodestar-script both run such a host. Called on the controlling thread.
#pragma once

#include "engine/PluginRegistry.h"

namespace Zentra::Analytics {

void RegisterBuiltInPlugins(CPluginRegistry& plugins);

}  // namespace Zentra::Analytics
