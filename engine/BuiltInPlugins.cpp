#include "engine/BuiltInPlugins.h"

#include <memory>

#include "engine/PluginFactory.h"
#include "plugins/logging/LoggingPlugin.h"
#include "plugins/system/SystemPlugin.h"
#include "plugins/variables/ScriptVariableQueue.h"

namespace Zentra::Analytics {

void RegisterBuiltInPlugins() {
    RegisterPlugin(L"queue", [] { return std::make_shared<CScriptVariableQueue>(); });
    RegisterPlugin(L"system", [] { return std::make_shared<CSystemPlugin>(); });
    RegisterPlugin(L"logging", [] { return std::make_shared<CLoggingPlugin>(); });
}

}  // namespace Zentra::Analytics
