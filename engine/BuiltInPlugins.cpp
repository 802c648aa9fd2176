#include "engine/BuiltInPlugins.h"

#include <memory>

#include "engine/PluginFactory.h"
#include "plugins/halyard/HalyardClientPlugin.h"
#include "plugins/logging/LoggingPlugin.h"
#include "plugins/registry/RegistryPlugin.h"
#include "plugins/system/SystemPlugin.h"
#include "plugins/variables/ScriptVariableQueue.h"
#include "plugins/wmi/WMI_Scriptable.h"
#include "transports/GATransportPlugin.h"
#include "transports/HalyardTransportPlugin.h"

namespace Zentra::Analytics {

void RegisterBuiltInPlugins() {
    RegisterPlugin(L"ga", [] { return std::make_shared<CGATransportPlugin>(); });
    RegisterPlugin(L"halyard", [] { return std::make_shared<CHalyardTransportPlugin>(); });
    RegisterPlugin(L"registry", [] { return std::make_shared<CRegistryPlugin>(); });
    RegisterPlugin(L"queue", [] { return std::make_shared<CScriptVariableQueue>(); });
    RegisterPlugin(L"system", [] { return std::make_shared<CSystemPlugin>(); });
    RegisterPlugin(L"wmi", [] { return std::make_shared<CWbemLocator_Scriptable>(); });
    RegisterPlugin(L"logging", [] { return std::make_shared<CLoggingPlugin>(); });
    RegisterPlugin(L"halyardClient", [] { return std::make_shared<CHalyardClientPlugin>(); });
}

}  // namespace Zentra::Analytics
