/*
 * Every script call, whether it comes through Execute or ExecuteOwn, goes to one plugin object, so
 * both paths share one method table and one error context.
 */
#include "plugins/webcache/WebCachePlugin.h"

namespace Zentra::Analytics {

// Each plugin gets its own fresh error context, which it shares with every object it creates. The
// plugin object holds a reference to *this and is destroyed with it through object_.
CWebCachePlugin::CWebCachePlugin(WCache::FetchSettings settings)
    : object_(std::make_unique<internal::WebCachePluginObject>(std::make_shared<internal::ErrorContext>(), *this,
                                                               std::move(settings))) {}

CWebCachePlugin::~CWebCachePlugin() = default;

bool CWebCachePlugin::Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                              const Script::ScriptVariable* argv) {
    return object_->Execute(name, result, argc, argv);
}

bool CWebCachePlugin::ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                                 const Script::ScriptVariable* argv) {
    return object_->Execute(name, result, argc, argv);
}

std::wstring CWebCachePlugin::GetName() { return L"WebCache Plugin"; }

std::wstring CWebCachePlugin::GetVersion() { return L"100"; }

}  // namespace Zentra::Analytics
