// The Win32 code for an errno of a file-system call (open, lock, write, rename), as the lock and the
// pending-operations list report them. `fallback` is the answer for errors without a closer code.
// Pure function; any thread.
#pragma once

#include <cerrno>

#include "platform/com/ComTypes.h"

namespace Lodestar::Process {

inline DWORD FileErrorFromErrno(int error, DWORD fallback) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return fallback;
    }
}

}  // namespace Lodestar::Process
