// Mantle::CommonReplacements: expands $(Name) placeholders in paths and other texts.
//
// Built-in keys: $(OS.Platform) ("win32", "x64" or "PlatformUnknown"), $(App.Binary),
// $(App.Name), $(App.Folder), $(App.Path) (the host executable's path; on Linux the drive part is
// empty, so $(App.Folder) is the directory ending in '/'), and $(FOLDERID_Profile),
// $(FOLDERID_Desktop), $(FOLDERID_Documents), $(FOLDERID_LocalAppDataLow),
// $(FOLDERID_LocalAppData), $(FOLDERID_RoamingAppData), $(FOLDERID_ProgramData),
// $(FOLDERID_ProgramFiles), $(FOLDERID_ProgramFilesX64), $(FOLDERID_ProgramFilesX86),
// $(FOLDERID_ProgramFilesCommon), $(FOLDERID_ProgramFilesCommonX64),
// $(FOLDERID_ProgramFilesCommonX86) (known folders that exist; see platform/files/KnownFolders.h).
//
// Expand looks each key up in `extraValues` first, then in the built-in table. A key found in
// neither, or whose value is empty, stays in the text as it was. One left-to-right pass: values are
// inserted literally. GetCounts tells how many placeholders the last expansion found and replaced;
// a caller that needs everything resolved checks found >= 1 and found == replaced.
//
// Services are injected through the constructor (null: the defaults). An object is not safe for
// two threads at once (its counters), so callers make one per use; the table itself is shared and
// read-only. Expand always returns true; only std::bad_alloc escapes.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "support/placeholders/OSInfoProxy.h"
#include "support/placeholders/PlaceholderCounts.h"
#include "support/placeholders/ShlObjAPI.h"

namespace Mantle {

class CommonReplacements {
public:
    explicit CommonReplacements(std::shared_ptr<ShlObjAPI> shell = nullptr,
                                std::shared_ptr<OSInfoProxy> osInfo = nullptr);
    virtual ~CommonReplacements();

    virtual bool Expand(std::wstring& text, const std::unordered_map<std::wstring, std::wstring>& extraValues);
    virtual bool Expand(std::wstring& text);
    virtual PlaceholderCounts GetCounts();

    // The shared state the table's value producers read.
    struct Impl {
        std::shared_ptr<ShlObjAPI> shell;
        std::shared_ptr<OSInfoProxy> osInfo;
        PlaceholderCounts counts;
    };

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Mantle
