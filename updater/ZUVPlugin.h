// CBSIPlugin: the script's "xmlUpdate" plugin ("ZUV Plugin", version "1"), through which the
// bootstrap script drives the XML updater.
//
// Methods (script name: arguments -> result):
//   Initialize(extractDir, url, selfUpdate)  Bool: initialises the updater (no event reporter, no
//                                            signature check of update files), adds the TXTVER and
//                                            HASH substitution types and sets "." to extractDir,
//                                            "MAIN_XML" to url and "SELF_UPDATE_ALLOWED" to
//                                            "TRUE" or "FALSE"
//   Update()                                 Bool: processes the update file at "MAIN_XML"
//   Get(name)                                String: the updater variable, or "" when not set
//   Set(name, value)                         sets the updater variable (stored as given)
// Wrong arguments log "Invalid parameters" and fail the call. Update blocks the script thread for
// the whole run (downloads included). The script learns a run's outcome from the Bool and from
// variables such as "?" read afterwards; the code of an EXIT is not passed on.
//
// Ownership: created by the plugin factory (or a tool) and held by the script; shares its updater
// holder with whoever gave it one. Threads: the script thread only. Failures are logged to the
// engine's diagnostic log (level 4, file "ZUVPlugin"); the updater's own go to the updater log.
#pragma once

#include <memory>
#include <string>

#include "script/Plugin.h"
#include "updater/UpdateWrapper.h"
#include "updater/Updater.h"

namespace Zentra::Analytics {

class CBSIPlugin : public CPlugin {
public:
    using UpdaterHolder = NBoot::NXmlUpdater::CUpdateWrapper<NBoot::NXmlUpdater::CUpdater>;

    // `updater` null: a new, uninitialised updater.
    explicit CBSIPlugin(std::shared_ptr<UpdaterHolder> updater = nullptr);
    ~CBSIPlugin() override;

    std::wstring GetName() override { return L"ZUV Plugin"; }
    std::wstring GetVersion() override { return L"1"; }

    // The steps of the script's Initialize; `extractDir` or `url` may be null (see the .cpp).
    bool Initialize(const wchar_t* extractDir, const wchar_t* url, bool selfUpdateAllowed);
    // The script's Update.
    bool Update();

    bool HandleJScriptFunc_Initialize(Script::ScriptVariable& result, unsigned argc,
                                      const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Update(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Get(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_Set(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override;

private:
    std::shared_ptr<UpdaterHolder> updater_;
};

}  // namespace Zentra::Analytics
