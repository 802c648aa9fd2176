// The plugins the engine registers with the plugin factory at every start, in registration order.
// Called on the controlling thread before the script thread starts.
#pragma once

namespace Zentra::Analytics {

void RegisterBuiltInPlugins();

}  // namespace Zentra::Analytics
