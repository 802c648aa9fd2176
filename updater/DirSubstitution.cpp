/*
 * Resolves a DIR argument to a folder path. The table kFolders pairs each accepted CSIDL name with
 * a known-folder id, which SHGetKnownFolderPath turns into a path. "CSIDL_PROGRAM_FILESX64" is
 * answered instead from the environment variable chosen by the "plat" variable, with a known
 * folder behind it. Names match exactly and are case-sensitive, and a name that is unmatched or
 * unresolved is logged and answered with kUnknownValue.
 */
#include "updater/DirSubstitution.h"

#include <cstdlib>
#include <optional>

#include "platform/com/ComRuntime.h"
#include "platform/files/KnownFolders.h"
#include "platform/text/Utf.h"
#include "updater/SubstitutionManager.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {
namespace {

struct FolderName {
    const wchar_t* name;
    GUID id;
};

constexpr FolderName kFolders[] = {
    {L"CSIDL_COMMON_APPDATA", FOLDERID_ProgramData},
    {L"CSIDL_COMMON_DOCUMENTS", FOLDERID_PublicDocuments},
    {L"CSIDL_COMMON_STARTUP", FOLDERID_CommonStartup},
    {L"CSIDL_PROGRAM_FILES", FOLDERID_ProgramFiles},
    {L"CSIDL_PROGRAM_FILESX86", FOLDERID_ProgramFilesX86},
    {L"CSIDL_PROGRAM_FILES_COMMON", FOLDERID_ProgramFilesCommon},
    {L"CSIDL_SYSTEM", FOLDERID_System},
    {L"CSIDL_SYSTEMX86", FOLDERID_SystemX86},
    {L"CSIDL_WINDOWS", FOLDERID_Windows},
};

constexpr DWORD kErrorEnvironmentVariableNotFound = 203;

// The returned buffer is freed after the call, whatever its outcome. Trailing slashes or
// backslashes are dropped while more than one character remains, so "C:\Data\" becomes "C:\Data"
// but a lone "\" stays.
std::optional<std::wstring> KnownFolderPath(REFGUID id) {
    wchar_t* path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<std::wstring> result;
    if (SUCCEEDED(hr) && path != nullptr) {
        result = path;
        while (result->size() > 1 && (result->back() == L'\\' || result->back() == L'/')) result->pop_back();
    }
    CoTaskMemFree(path);
    return result;
}

}  // namespace

std::wstring CDirSubstitution::Substitute(const std::wstring& argument, CSubstitutionManager* manager) {
    if (argument == L"CSIDL_PROGRAM_FILESX64") {
        std::wstring platform;
        // Without a manager, or with "plat" unset, the platform cannot be chosen and the lookup
        // fails.
        if (manager == nullptr || !manager->GetVariable(L"plat", platform)) {
            UPD_LOG(kUpdaterLevelFailure, L"Unable to get the platform");
            return kUnknownValue;
        }
        const bool x64 = platform == L"64";
        // Only the exact text "64" selects ProgramW6432. The environment value is narrow text
        // converted from UTF-8, and it takes precedence over the known folder.
        if (const char* value = std::getenv(x64 ? "ProgramW6432" : "ProgramFiles"); value != nullptr) {
            return Lodestar::Text::Utf8ToWide(value);
        }
        if (auto path = KnownFolderPath(x64 ? FOLDERID_ProgramFilesX64 : FOLDERID_ProgramFiles)) return *path;
        UPD_LOG(kUpdaterLevelFailure, L"GetEnvironmentVariable failed (%d)", kErrorEnvironmentVariableNotFound);
        return kUnknownValue;
    }
    // The first table entry whose name matches decides the answer, and the loop does not go on to
    // any later entry.
    for (const auto& folder : kFolders) {
        if (argument != folder.name) continue;
        if (auto path = KnownFolderPath(folder.id)) return *path;
        UPD_LOG(kUpdaterLevelFailure, L"Error retrieving directory %s", argument);
        return kUnknownValue;
    }
    UPD_LOG(kUpdaterLevelFailure, L"Unknown folder identifier: %s", argument);
    return kUnknownValue;
}

}  // namespace NBoot::NXmlUpdater
