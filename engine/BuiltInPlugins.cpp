#include "engine/BuiltInPlugins.h"

#include "aggregator/DAPlugin.h"
#include "hostbinding/MsgBusPlugin.h"
#include "plugins/halyard/HalyardClientPlugin.h"
#include "plugins/logging/LoggingPlugin.h"
#include "plugins/registry/RegistryPlugin.h"
#include "plugins/system/SystemPlugin.h"
#include "plugins/variables/ScriptVariableQueue.h"
#include "plugins/webcache/WebCachePlugin.h"
#include "plugins/wmi/WMI_Scriptable.h"
#include "transports/GA4TransportPlugin.h"
#include "transports/GATransportPlugin.h"
#include "transports/HalyardTransportPlugin.h"
#include "updater/ZUVPlugin.h"

namespace Zentra::Analytics {

// To add a plugin: include its header above and add one line (its script name and its class, made
// anew for every `external.PluginFactory.Create(name)`). A plugin that needs state of its host is
// added by that host instead, through COrrinScriptHostImpl::Plugins().Add(name, creator).
void RegisterBuiltInPlugins(CPluginRegistry& plugins) {
    plugins.Add<CGATransportPlugin>(L"ga");
    plugins.Add<CGA4TransportPlugin>(L"ga4");
    plugins.Add<CHalyardTransportPlugin>(L"halyard");
    plugins.Add<CRegistryPlugin>(L"registry");
    plugins.Add<CScriptVariableQueue>(L"queue");
    plugins.Add<CSystemPlugin>(L"system");
    plugins.Add<CWbemLocator_Scriptable>(L"wmi");
    plugins.Add<CWebCachePlugin>(L"webcache");
    plugins.Add<CLoggingPlugin>(L"logging");
    plugins.Add<CHalyardClientPlugin>(L"halyardClient");
    plugins.Add<CMsgBusPlugin>(L"msgbus");  // each opens a bus connection of its own
    plugins.Add<DAPlugin>(L"da");           // each brings its own aggregator and bus connection
    plugins.Add<CBSIPlugin>(L"xmlUpdate");
}

}  // namespace Zentra::Analytics
