// PathSearch: finds a file in an ordered list of folders. Folders are Windows-style or POSIX
// text; a candidate is folder + "\" + file name, tested with the injected PathAPI (null: the
// default), and only a non-directory entry counts. Folders are tried strictly in list order.
// One thread at a time; nothing throws except std::bad_alloc.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostbinding/PathAPI.h"

namespace Zentra {

class PathSearch {
public:
    explicit PathSearch(std::shared_ptr<PathAPI> api = nullptr);
    virtual ~PathSearch() = default;

    virtual std::vector<std::wstring> getSearchPaths();
    virtual void addSearchPaths(const std::vector<std::wstring>& folders);
    virtual void addSearchPath(const wchar_t* folder);
    virtual void addSearchPath(const std::wstring& folder);
    // True at the first folder holding `fileName`; `folder` is then that list entry.
    virtual bool findFilePath(const std::wstring& fileName, std::wstring& folder);
    virtual bool checkIfExists(const std::wstring& path);

private:
    std::shared_ptr<PathAPI> api_;
    std::vector<std::wstring> folders_;
};

}  // namespace Zentra
