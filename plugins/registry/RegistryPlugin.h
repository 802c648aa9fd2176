// CRegistryPlugin: the script's "registry" plugin ("Registry Plugin", version "1"): one current key,
// opened or created by path, whose values the script reads and writes in clear or obfuscated form.
//
// Methods (script name: arguments -> result):
//   OpenReg(path), OpenReg32(path), OpenReg64(path)        Bool: key opened for reading (process
//                                                          view, 32-bit view, 64-bit view)
//   CreateReg(path), CreateReg32(path), CreateReg64(path)  Bool: key created or opened, all access
//   QueryValue(name [, obfuscated])                        String (REG_SZ, REG_EXPAND_SZ) or Int
//                                                          (REG_DWORD); the call fails otherwise
//   SetValue(name, value [, obfuscated])                   Bool: value written (String as REG_SZ,
//                                                          Int and Bool as REG_DWORD)
// A path starts with a root name "HKLM", "HKCU", "HKU" or "HKCR" (case-sensitive, the first one
// found anywhere in the path), followed by a separator and the subkey. The current key is held
// twice, by a plain and by an obfuscating key object (support/registry); `obfuscated` (a Bool true)
// picks the second.
//
// Created by the plugin factory and called on the script thread only; no locks. Owns its two key
// objects (shared, so callers may supply their own); they close when the plugin goes. Failures
// are false results or failed calls with the diagnostics of file "RegistryPlugin"; nothing throws.
#pragma once

#include <memory>
#include <string>

#include "script/Plugin.h"
#include "support/registry/ObfuscatedRegKey.h"
#include "support/registry/RegKey.h"

namespace Zentra::Analytics {

class CRegistryPlugin : public CPlugin {
public:
    explicit CRegistryPlugin(std::shared_ptr<Mantle::CRegKey> plainKey = nullptr,
                             std::shared_ptr<Mantle::CObfuscatedRegKey> obfuscatedKey = nullptr);
    ~CRegistryPlugin() override = default;

    std::wstring GetName() override { return L"Registry Plugin"; }
    std::wstring GetVersion() override { return L"1"; }
    virtual std::shared_ptr<Mantle::CRegKey> GetKey(bool obfuscated);

    bool HandleJScriptFunc_OpenReg(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv,
                                   REGSAM access);
    bool HandleJScriptFunc_CreateReg(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv,
                                     REGSAM access);
    bool HandleJScriptFunc_QueryValue(Script::ScriptVariable& result, unsigned argc,
                                      const Script::ScriptVariable* argv);
    bool HandleJScriptFunc_SetValue(Script::ScriptVariable& result, unsigned argc, const Script::ScriptVariable* argv);

protected:
    bool ExecuteOwn(const wchar_t* name, Script::ScriptVariable& result, std::uint32_t argc,
                    const Script::ScriptVariable* argv) override;

private:
    // Reads `name` into `result`; 0 or the failing Win32 code / HRESULT.
    std::uint32_t QueryValue(const wchar_t* name, bool obfuscated, Script::ScriptVariable& result);

    std::shared_ptr<Mantle::CRegKey> plainKey_;
    std::shared_ptr<Mantle::CObfuscatedRegKey> obfuscatedKey_;
};

}  // namespace Zentra::Analytics
