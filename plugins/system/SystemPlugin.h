// CSystemPlugin: the script's "system" plugin ("System Plugin", version "3"): known folders, the
// user's country, fresh GUIDs, the platform name, file contents and file versions.
//
// Methods (script name: arguments -> result):
//   GetKnownFolder(text [, flags])  expanded text, or the path of the folder whose GUID text it is
//   CreateGUID()                    "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (random, version 4)
//   GetGeo()                        the two-letter country of the user's locale (LC_ALL, then
//                                   LC_ADDRESS, then LANG: "en_US.UTF-8" gives "US"); fails when the
//                                   locale names no country ("C", "POSIX", unset)
//   GetPlatform()                   "x64"
//   ReadFile(path)                  the file's text (CFileUtility::ReadFile), empty when unread
//   GetFileVersion(path)            the "FileVersion" string of the file's version resource, or empty
// Created by the plugin factory and called on the script thread only; holds no state. Failures are
// a false return plus the diagnostics below; nothing is thrown.
#pragma once

#include <string>

#include "script/Plugin.h"

namespace Zentra::Analytics {

class CSystemPlugin : public CPlugin {
public:
    ~CSystemPlugin() override = default;

    std::wstring GetName() override { return L"System Plugin"; }
    std::wstring GetVersion() override { return L"3"; }

    bool HandleJScriptFunc_GetKnownFolder(Script::ScriptVariable& result, unsigned argc,
                                          const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_CreateGUID(Script::ScriptVariable& result, unsigned argc,
                                      const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_GetGeo(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_GetPlatform(Script::ScriptVariable& result, unsigned argc,
                                       const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_ReadFile(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_GetFileVersion(Script::ScriptVariable& result, unsigned argc,
                                          const Script::ScriptVariable* argv);

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override;

private:
    void GetFileVersion(const wchar_t* path, Script::ScriptVariable& result);
};

}  // namespace Zentra::Analytics
