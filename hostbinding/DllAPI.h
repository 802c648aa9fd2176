// DllAPI: the injectable loader of host framework libraries (dlopen/dlsym/dlclose) with its
// trusted-load check.
//
// Trusted load (isTrusted, and loadLibrary before it maps anything): the path must be absolute and
// name a regular file that is owned by root or by the process's effective user and is writable by
// no one else (no group or other write bit); every directory from "/" down to the file's folder,
// after symbolic links are resolved, must be owned by root or the effective user and be writable by
// no one else, unless it has the sticky bit (as /tmp), where others cannot replace entries they do
// not own. The file is opened once and checked through that descriptor, then loaded by its real
// path; since no one else can write to any folder on that path, nobody else can swap the file
// between the check and the load.
//
// loadLibrary failures set a Windows-style error and log "LoadLibrary Failed. GLE: %lu":
// ERROR_INVALID_PARAMETER (87) for an empty path, ERROR_ACCESS_DENIED (5) for a file that fails the
// check, ERROR_FILE_NOT_FOUND (2) when it cannot be opened, ERROR_BAD_EXE_FORMAT (193) when the
// dynamic loader refuses it. Stateless apart from the last error; one object per caller thread.
// Nothing throws.
#pragma once

#include <cstdint>
#include <string>

namespace Zentra {

using LibraryHandle = void*;

class DllAPI {
public:
    virtual ~DllAPI() = default;
    virtual bool loadLibrary(const std::wstring& path, LibraryHandle* handle);
    virtual void* getProcAddress(LibraryHandle handle, const char* name);
    virtual bool isTrusted(const std::wstring& path);
    virtual bool freeLibrary(LibraryHandle handle);

    // The error of the last failed loadLibrary (0 after a success).
    std::uint32_t lastError() const { return lastError_; }

private:
    std::uint32_t lastError_ = 0;
};

}  // namespace Zentra
