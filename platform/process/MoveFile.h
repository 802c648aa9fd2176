// MoveFileExW's role: moving or renaming a file now, or deleting it at the next boot.
//
// With MOVEFILE_DELAY_UNTIL_REBOOT and no new name, the deletion is recorded in the pending file
// operations list (PendingFileOperations.h) and carried out by the boot step
// `lodestar-pending-deletes`; the file need not exist yet. Other flags move `existing` to
// `newName` at once: without MOVEFILE_REPLACE_EXISTING an existing target is refused; across file
// systems the move needs MOVEFILE_COPY_ALLOWED and is done as copy and delete (files only).
// A delayed move to a new name is not offered (ERROR_NOT_SUPPORTED).
//
// Paths are Windows- or POSIX-style (Lodestar::Files::ToPosixPath). Returns TRUE on success;
// FALSE with the thread's last error (GetLastError): ERROR_INVALID_PARAMETER,
// ERROR_FILE_NOT_FOUND, ERROR_ALREADY_EXISTS, ERROR_ACCESS_DENIED, ERROR_NOT_SAME_DEVICE (17),
// ERROR_NOT_SUPPORTED, or the recording's own failure. Thread-safe and safe across processes.
#pragma once

#include "platform/com/ComTypes.h"

namespace Lodestar::Process {

inline constexpr DWORD kMoveFileReplaceExisting = 0x00000001;   // MOVEFILE_REPLACE_EXISTING
inline constexpr DWORD kMoveFileCopyAllowed = 0x00000002;       // MOVEFILE_COPY_ALLOWED
inline constexpr DWORD kMoveFileDelayUntilReboot = 0x00000004;  // MOVEFILE_DELAY_UNTIL_REBOOT
inline constexpr DWORD kErrorNotSameDevice = 17;                // ERROR_NOT_SAME_DEVICE

BOOL MoveFileExW(const wchar_t* existing, const wchar_t* newName, DWORD flags);

}  // namespace Lodestar::Process
