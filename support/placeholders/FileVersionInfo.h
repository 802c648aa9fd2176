// Mantle::FileVersionInfo: the version resource of one file, loaded once, and its strings.
//
// Load(path) reads the VS_VERSIONINFO block of a PE file (platform/version/PeVersionResource.h;
// the path may be Windows-style, it is converted where the file is opened). GetString(name) answers
// "\StringFileInfo\<lang><codepage>\<name>" for the first pair of "\VarFileInfo\Translation" that
// has it. Owned by its caller; one thread at a time. Failure is a false Load or an empty string;
// nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Mantle {

class FileVersionInfo {
public:
    FileVersionInfo() = default;
    virtual ~FileVersionInfo() = default;

    // False when a resource is already loaded (nothing changes), or the file has no version resource.
    virtual bool Load(const std::wstring& path);
    // Empty when nothing is loaded, the resource has no translation table, or no pair answers.
    virtual std::wstring GetString(const std::wstring& name);

protected:
    std::vector<std::uint8_t> data_;
    bool loaded_ = false;
};

}  // namespace Mantle
