// CWebCachePlugin: the "webcache" plugin. Lets the script keep local copies of files on web servers
// and refresh them cheaply: a cache is a folder, each cached object a sub-folder holding the
// object's URL and last response headers ("config.skvs", encrypted) and its body ("payload.dat");
// a refresh is an HTTPS GET conditional on the stored ETag or Last-Modified value. The script
// objects are described in WebCacheObjects.h.
//
// Script methods: "GetName" ("WebCache Plugin"), "GetVersion" ("100"), "GetLastErrorMessage",
// "GetHttpErrorMessage"(Int), "CreateWebCache"(String folder).
//
// Ownership: made by the plugin factory, kept alive by the script's references; owns the error
// context its objects share. Threads: the script host thread only; no locks.
// Failure: a failed call returns false and leaves its reason for "GetLastErrorMessage"; nothing is
// written to the diagnostic log and nothing throws.
#pragma once

#include <memory>
#include <string>

#include "plugins/webcache/HttpFetcher.h"
#include "plugins/webcache/WebCacheObjects.h"
#include "script/Plugin.h"

namespace Zentra::Analytics {

class CWebCachePlugin : public CPlugin {
public:
    // `settings`: the time-outs and the registry of the caches' HTTPS requests.
    explicit CWebCachePlugin(WCache::FetchSettings settings = {});
    ~CWebCachePlugin() override;

    // Every name goes to the plugin's own method table.
    bool Execute(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                 const Script::ScriptVariable* argv) override;
    std::wstring GetName() override;     // "WebCache Plugin"
    std::wstring GetVersion() override;  // "100"

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override;

private:
    std::unique_ptr<internal::WebCachePluginObject> object_;
};

}  // namespace Zentra::Analytics
