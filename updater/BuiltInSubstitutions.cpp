/*
 * Builds the substitution manager an updater starts with: it sets the fixed predefined variables,
 * computes "os" by probing an OS-version API and "." from the running executable's path, then
 * binds each built-in substitution name to its factory. PredefinedOsVersion is exposed separately
 * so the probing can be driven by any WinOSVersionAPI.
 */
#include "updater/BuiltInSubstitutions.h"

#include "platform/files/FilePath.h"
#include "updater/DateSubstitution.h"
#include "updater/DirSubstitution.h"
#include "updater/FileSubstitutions.h"
#include "updater/IniSubstitutions.h"
#include "updater/RegistrySubstitutions.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {
namespace {

std::wstring ExecutableFolder() {
    const auto path = Lodestar::Files::CurrentExecutablePath();
    if (!path) {
        UPD_LOG(kUpdaterLevelFailure, L"GetModuleFileName failed (%d)", 2);
        return kUnknownValue;
    }
    // Either separator counts, and the separator is kept: "/opt/app/bin/upd" gives
    // "/opt/app/bin/". A path with no separator gives an empty text, not kUnknownValue.
    const std::size_t last = path->find_last_of(L"\\/");
    return last == std::wstring::npos ? std::wstring() : path->substr(0, last + 1);
}

}  // namespace

std::wstring PredefinedOsVersion(Mantle::WinOSVersionAPI& os) {
    std::uint32_t major = 0;
    for (std::uint32_t probe : {5u, 6u, 7u}) {
        if (os.VerifyVersionInfo({std::nullopt, probe, std::nullopt, std::nullopt})) {
            major = probe;
            break;
        }
    }
    // No major from 5 to 7 accepted: the minor and pack probes are skipped entirely.
    if (major == 0) return L"8.0.0.0";
    std::uint32_t minor = 6;
    std::uint32_t servicePack = 0;
    bool minorFound = false;
    for (std::uint32_t probe = 0; probe <= 5; ++probe) {
        if (os.VerifyVersionInfo({std::nullopt, major, probe, std::nullopt})) {
            minor = probe;
            minorFound = true;
            break;
        }
    }
    if (minorFound) {
        // With a minor found but no pack from 0 to 4 accepted, the pack becomes 5.
        servicePack = 5;
        for (std::uint16_t probe = 0; probe <= 4; ++probe) {
            if (os.VerifyVersionInfo({std::nullopt, major, minor, probe})) {
                servicePack = probe;
                break;
            }
        }
    }
    return std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(servicePack) + L".0";
}

std::shared_ptr<CSubstitutionManager> MakeSubstitutionManager() {
    auto manager = std::make_shared<CSubstitutionManager>();
    Mantle::WinOSVersionAPI os;
    // Fixed values, set before any update file is read, regardless of the running system.
    manager->SetVariable(L"plat", L"64");
    manager->SetVariable(L"os", PredefinedOsVersion(os));
    manager->SetVariable(L".", ExecutableFolder());
    manager->SetVariable(L"?", L"0");
    manager->SetVariable(L"UPDATER_VERSION", L"1.1");

    // Each name maps to a factory; some names share one factory, so REG and REG32 behave
    // identically.
    manager->RegisterSubstitution(L"FILE_EXISTS", &CFileExistsSubstitution::Create);
    manager->RegisterSubstitution(L"FVER", &CFileVersionSubstitution::Create);
    manager->RegisterSubstitution(L"DIR", &CDirSubstitution::Create);
    manager->RegisterSubstitution(L"REG", &CRegSubstitution::Create);
    manager->RegisterSubstitution(L"REG32", &CRegSubstitution::Create);
    manager->RegisterSubstitution(L"REG64", &CReg64Substitution::Create);
    manager->RegisterSubstitution(L"REGISTRY", &CRegistrySubstitution::Create);
    manager->RegisterSubstitution(L"RGO", &CObfuscatedRegSubstitution::Create);
    manager->RegisterSubstitution(L"RGO32", &CObfuscatedRegSubstitution::Create);
    manager->RegisterSubstitution(L"RGO64", &CObfuscatedReg64Substitution::Create);
    manager->RegisterSubstitution(L"OREGISTRY", &CObfuscatedRegistrySubstitution::Create);
    manager->RegisterSubstitution(L"INI", &CIniSubstutition::Create);
    manager->RegisterSubstitution(L"INO", &CObfuscatedIniSubstutition::Create);
    manager->RegisterSubstitution(L"DATE", &CDateSubstitution::Create);
    return manager;
}

}  // namespace NBoot::NXmlUpdater
