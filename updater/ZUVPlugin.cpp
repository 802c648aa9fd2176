/*
 * Connects the script engine to the XML updater. ExecuteOwn looks up the called name in a fixed
 * table and runs the matching HandleJScriptFunc_ handler, which checks argument types and then
 * calls the typed method. Initialize must run before Update: it prepares the shared updater
 * holder, registers the TXTVER and HASH substitutions and stores "MAIN_XML", which Update reads
 * back as the URL to process. Failures are logged under the plugin's qualified method name and
 * answered false.
 */
#include "updater/ZUVPlugin.h"

#include "support/logging/Log.h"
#include "updater/PluginSubstitutions.h"

namespace Zentra::Analytics {
namespace {

using Script::ScriptVariable;

constexpr const char* kFile = "ZUVPlugin";

// Built once on first use and shared by all plugin instances; each entry binds a script method
// name to its handler.
const Script::MethodTable<CBSIPlugin>& Table() {
    static const Script::MethodTable<CBSIPlugin> table{
        LS_METHOD(CBSIPlugin, Initialize),
        LS_METHOD(CBSIPlugin, Update),
        LS_METHOD(CBSIPlugin, Get),
        LS_METHOD(CBSIPlugin, Set),
    };
    return table;
}

// `function` must be a string literal, since it is pasted onto the class prefix: "Update" gives
// "Zentra::Analytics::CBSIPlugin::Update".
#define ZUV_LOG(function, format, ...)                                                    \
    LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CBSIPlugin::" function, \
              format __VA_OPT__(, ) __VA_ARGS__)

}  // namespace

// With no holder given, a fresh one is made, so the plugin is never without an updater object.
CBSIPlugin::CBSIPlugin(std::shared_ptr<UpdaterHolder> updater)
    : updater_(updater ? std::move(updater) : std::make_shared<UpdaterHolder>()) {}

CBSIPlugin::~CBSIPlugin() = default;

bool CBSIPlugin::ExecuteOwn(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                            const ScriptVariable* argv) {
    return Table().Dispatch(this, name, result, argc, argv);
}

bool CBSIPlugin::Initialize(const wchar_t* extractDir, const wchar_t* url, bool selfUpdateAllowed) {
    if (!updater_) {
        ZUV_LOG("Initialize", L"XML updater is not initialized");
        return false;
    }
    if (!updater_->Initialize(nullptr, false)) {
        ZUV_LOG("Initialize", L"failed to initialize updater");
        return false;
    }
    if (!updater_->AddSubstitution(L"TXTVER", &NBoot::NXmlUpdater::CTxtVerSubstitution::Create)) {
        ZUV_LOG("Initialize", L"failed to add TXTVER substitution");
        return false;
    }
    if (!updater_->AddSubstitution(L"HASH", &NBoot::NXmlUpdater::CHashSubstitution::Create)) {
        ZUV_LOG("Initialize", L"failed to add HASH substitution");
        return false;
    }
    if (extractDir == nullptr) {
        ZUV_LOG("Initialize", L"Extract directory not set. Going to use current directory");
        return false;
    }
    // Variables are set only after the updater and its substitutions are in place; a null url
    // fails after "." has already been set.
    if (!updater_->SetVariable(L".", extractDir)) return false;
    if (url == nullptr || !updater_->SetVariable(L"MAIN_XML", url)) return false;
    return updater_->SetVariable(L"SELF_UPDATE_ALLOWED", selfUpdateAllowed ? L"TRUE" : L"FALSE");
}

bool CBSIPlugin::Update() {
    if (!updater_) {
        ZUV_LOG("Update", L"XML updater is not initialized");
        return false;
    }
    std::wstring url;
    if (!updater_->GetVariable(L"MAIN_XML", url)) {
        ZUV_LOG("Update", L"XML URL is not set");
        return false;
    }
    // Filled in by the updater. Only the log reports it; the script never receives it.
    std::int32_t returnCode = 0;
    if (!updater_->Update(url, returnCode)) {
        ZUV_LOG("Update", L"Failed to Update. Error code: %d", returnCode);
        return false;
    }
    return true;
}

bool CBSIPlugin::HandleJScriptFunc_Initialize(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::String, Script::Bool})) {
        ZUV_LOG("Initialize", L"Invalid parameters");
        return false;
    }
    // The handler's true only means the call was dispatched; Initialize's outcome travels in
    // `result`.
    result = ScriptVariable(Initialize(argv[0].bstrVal, argv[1].bstrVal, argv[2].boolVal));
    return true;
}

bool CBSIPlugin::HandleJScriptFunc_Update(ScriptVariable& result, unsigned, const ScriptVariable*) {
    result = ScriptVariable(Update());
    return true;
}

bool CBSIPlugin::HandleJScriptFunc_Get(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        ZUV_LOG("Get", L"Invalid parameters");
        return false;
    }
    if (!updater_) {
        ZUV_LOG("Get", L"XML updater is not initialized");
        return false;
    }
    std::wstring value;
    // The lookup's outcome is ignored, so an unset variable leaves `value` empty and the script
    // gets "".
    updater_->GetVariable(std::wstring(argv[0].Text()), value);
    result = ScriptVariable(value);
    return true;
}

bool CBSIPlugin::HandleJScriptFunc_Set(ScriptVariable&, unsigned argc, const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::String})) {
        ZUV_LOG("Set", L"Invalid parameters");
        return false;
    }
    if (!updater_) {
        ZUV_LOG("Set", L"XML updater is not initialized");
        return false;
    }
    // `result` is left untouched; the handler's return value says whether the variable was stored.
    return updater_->SetVariable(std::wstring(argv[0].Text()), std::wstring(argv[1].Text()));
}

}  // namespace Zentra::Analytics
