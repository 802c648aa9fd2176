/*
 * Carries out MoveFileExW on POSIX paths. A delayed delete goes to the pending operations list,
 * and any other call is an immediate rename. A rename across file systems falls back to copy and
 * unlink, for regular files only. Failures set the last error, translated from errno by
 * ErrorFromErrno.
 */
#include "platform/process/MoveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>

#include "platform/files/FilePath.h"
#include "platform/process/PendingFileOperations.h"
#include "platform/window/MessageQueue.h"

namespace Lodestar::Process {
namespace {

// EBUSY, ENOTEMPTY and EISDIR, which rename gives for a busy, non-empty or mismatched target, are
// all reported as access denied.
DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ENOTEMPTY:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EXDEV:
        return kErrorNotSameDevice;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

BOOL MoveNow(const std::string& from, const std::string& to, DWORD flags) {
    struct stat st {};
    // lstat runs first so a missing source gives ERROR_FILE_NOT_FOUND. The mode it reads, without
    // following a link, later limits the copy fallback to regular files.
    if (::lstat(from.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno));
    const bool replace = (flags & kMoveFileReplaceExisting) != 0;
    if (!replace) {
        // RENAME_NOREPLACE refuses an existing target atomically, and the resulting EEXIST becomes
        // ERROR_ALREADY_EXISTS.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
        if (errno != EXDEV) return Fail(ErrorFromErrno(errno));
    } else {
        if (::rename(from.c_str(), to.c_str()) == 0) return TRUE;
        if (errno != EXDEV) return Fail(ErrorFromErrno(errno));
    }
    // Another file system.
    if (!(flags & kMoveFileCopyAllowed) || !S_ISREG(st.st_mode)) return Fail(kErrorNotSameDevice);
    std::error_code ec;
    const auto options =
        replace ? std::filesystem::copy_options::overwrite_existing : std::filesystem::copy_options::none;
    if (!std::filesystem::copy_file(from, to, options, ec))
        return Fail(ec ? ErrorFromErrno(ec.value()) : ERROR_ALREADY_EXISTS);
    // The source is unlinked only after the copy succeeded. If the unlink fails, the copy stays at
    // the target and FALSE is returned.
    if (::unlink(from.c_str()) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
}

}  // namespace

BOOL MoveFileExW(const wchar_t* existing, const wchar_t* newName, DWORD flags) {
    try {
        if (existing == nullptr || existing[0] == L'\0') return Fail(ERROR_INVALID_PARAMETER);
        const std::string from = Files::ToPosixPath(existing);
        // The delay flag is checked before newName, so a null newName is the accepted case here.
        if (flags & kMoveFileDelayUntilReboot) {
            if (flags & kMoveFileCopyAllowed) return Fail(ERROR_INVALID_PARAMETER);
            if (newName != nullptr) return Fail(ERROR_NOT_SUPPORTED);
            const DWORD rc = RecordPendingDelete(from);
            return rc == ERROR_SUCCESS ? TRUE : Fail(rc);
        }
        if (newName == nullptr || newName[0] == L'\0') return Fail(ERROR_INVALID_PARAMETER);
        return MoveNow(from, Files::ToPosixPath(newName), flags);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // namespace Lodestar::Process
