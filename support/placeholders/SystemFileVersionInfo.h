// Mantle::SystemFileVersionInfo: FileVersionInfo for a file named relative to the system folder.
//
// Load(name) loads "<FOLDERID_System>\<name>" (FOLDERID_System is /usr/lib here, see
// platform/files/KnownFolders.h). The folder is asked for through the injected ShlObjAPI once per
// object and kept only when the query succeeds; after a failed query the prefix is a lone
// backslash. Owned by its caller; one thread at a time; nothing throws except std::bad_alloc.
#pragma once

#include <memory>
#include <string>

#include "support/placeholders/FileVersionInfo.h"
#include "support/placeholders/ShlObjAPI.h"

namespace Mantle {

class SystemFileVersionInfo : public FileVersionInfo {
public:
    explicit SystemFileVersionInfo(std::shared_ptr<ShlObjAPI> shell = nullptr);

    bool Load(const std::wstring& name) override;

private:
    std::wstring SystemFolderPrefix();

    std::shared_ptr<ShlObjAPI> shell_;
    std::wstring prefix_;  // empty until a query succeeded
};

}  // namespace Mantle
