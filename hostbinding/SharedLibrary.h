// SharedLibrary: one loaded host framework library, found by searching the descriptor's folders in
// order, checked against the version block list, loaded through the trusted loader and bound to its
// four exports (HostLibraryExports.h).
//
// Construction either completes with the library loaded and all four exports bound, or throws
// ModuleException "Failed to load library" (not found, blocked, refused or unloadable) or "Failed
// to import functions from library" (an export is missing; the library is unloaded again). The
// destructor unloads it. Search folders are expanded once with PathHelpers; a folder that is still
// not an absolute path afterwards (an unresolved placeholder, a relative path) is skipped, so a
// library is never looked up relative to the working directory.
//
// Every helper is shared and injectable; a null one is replaced by the default (the block-list
// key and the file version reader are then made per check). Owned by its user (the message bus
// library object); one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostbinding/BlockListKey.h"
#include "hostbinding/DllLoader.h"
#include "hostbinding/HostLibraryExports.h"
#include "hostbinding/LibraryDescriptor.h"
#include "hostbinding/ModuleStatus.h"
#include "hostbinding/PathSearch.h"
#include "support/placeholders/FileVersionInfo.h"
#include "support/placeholders/PathHelpers.h"

namespace Zentra {

class SharedLibrary {
public:
    SharedLibrary(const LibraryDescriptor& descriptor, std::shared_ptr<DllLoader> loader = nullptr,
                  std::shared_ptr<PathHelpers> expander = nullptr, std::shared_ptr<PathSearch> search = nullptr,
                  std::shared_ptr<Mantle::FileVersionInfo> versionReader = nullptr,
                  std::shared_ptr<BlockListKey> blockList = nullptr);
    virtual ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The four bound exports; valid while this object lives.
    virtual const HostLibraryFunctions* functions() const { return &functions_; }

    // The folder entry the library was loaded from.
    const std::wstring& folder() const { return folder_; }

    // Host framework libraries that are never blocked, compared with the lower-cased file name.
    static const std::vector<std::wstring>& ExemptLibraries();

private:
    MODULE_STATUS loadLibrary();
    MODULE_STATUS importFunctions();
    MODULE_STATUS unloadLibrary();
    bool isBlocked(const std::wstring& name, const std::wstring& folder);

    std::wstring name_;
    std::vector<std::wstring> folders_;
    std::shared_ptr<DllLoader> loader_;
    std::shared_ptr<PathHelpers> expander_;
    std::shared_ptr<PathSearch> search_;
    std::shared_ptr<BlockListKey> blockList_;
    std::shared_ptr<Mantle::FileVersionInfo> versionReader_;
    std::wstring folder_;
    LibraryHandle handle_ = nullptr;
    HostLibraryFunctions functions_;
};

}  // namespace Zentra
