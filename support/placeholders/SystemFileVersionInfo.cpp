/*
 * Prefixes a name with the system folder and loads it through FileVersionInfo, caching the folder
 * after the first successful query.
 */
#include "support/placeholders/SystemFileVersionInfo.h"

#include "platform/com/ComRuntime.h"
#include "platform/files/KnownFolders.h"

namespace Mantle {

SystemFileVersionInfo::SystemFileVersionInfo(std::shared_ptr<ShlObjAPI> shell)
    : shell_(shell ? std::move(shell) : std::make_shared<ShlObjAPI>()) {}

std::wstring SystemFileVersionInfo::SystemFolderPrefix() {
    if (!prefix_.empty()) return prefix_;
    wchar_t* folder = nullptr;
    const HRESULT hr = shell_->SHGetKnownFolderPath(FOLDERID_System, 0, nullptr, &folder);
    // On failure the prefix is a lone backslash and is not cached, so the next Load queries again.
    std::wstring prefix = L"\\";
    if (SUCCEEDED(hr) && folder != nullptr) {
        prefix = std::wstring(folder) + L"\\";
        prefix_ = prefix;
    }
    CoTaskMemFree(folder);
    return prefix;
}

bool SystemFileVersionInfo::Load(const std::wstring& name) {
    // Refuses once loaded_ is set.
    if (loaded_) return false;
    return FileVersionInfo::Load(SystemFolderPrefix() + name);
}

}  // namespace Mantle
