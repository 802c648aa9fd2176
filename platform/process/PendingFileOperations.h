// The pending file operations list: deletions requested for the next boot (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT) and the boot step that carries them out.
//
// The list is the file /var/lib/lodestar/pending-file-operations (below LODESTAR_ROOT when set).
// UTF-8 text, one operation per line, fields separated by a tab:
//
//   # lodestar pending file operations 1
//   delete<TAB><boot id><TAB><absolute POSIX path>
//
// The boot id is /proc/sys/kernel/random/boot_id of the boot during which the deletion was
// requested. Changes are made under an exclusive lock (flock on the list's ".lock" file beside it)
// and written to a temporary file, flushed and renamed over the list, so a crash leaves either the
// old or the new list. Paths containing a tab, a line feed or a carriage return are refused
// (ERROR_INVALID_NAME, 123); relative paths are made absolute against the working folder.
//
// The boot step (`lodestar-pending-deletes`, run once early at boot; a systemd unit for it is
// platform/process/lodestar-pending-deletes.service) calls RunPendingDeletes: every operation
// recorded during an earlier boot is done in the order recorded (a file or link is unlinked, a
// folder removed only when empty, as Windows does) and leaves the list whatever its outcome;
// operations of the current boot stay for the next one. `lodestar-pending-deletes --all` also does
// those of the current boot (for a machine that is not restarted).
//
// Functions are thread-safe and safe across processes; nothing throws.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com/ComTypes.h"

namespace Lodestar::Process {

struct PendingDelete {
    std::string bootId;
    std::string path;  // absolute POSIX path
};

// POSIX path of the list.
std::string PendingFileOperationsPath();
// This boot's id, "" when it cannot be read.
std::string CurrentBootId();

// Appends a deletion of `posixPath` for the next boot. 0 or a Win32 code.
DWORD RecordPendingDelete(const std::string& posixPath);
// The recorded deletions, oldest first; nullopt when the list exists but cannot be read.
std::optional<std::vector<PendingDelete>> ReadPendingDeletes();

struct PendingDeleteOutcome {
    std::size_t done = 0;    // removed, or already gone
    std::size_t failed = 0;  // could not be removed (dropped from the list all the same)
    std::size_t kept = 0;    // recorded during the boot `currentBootId`: left for the next boot
};
// Carries out the deletions not recorded during `currentBootId` (all of them when it is empty).
// Returns nullopt when the list cannot be read or rewritten.
std::optional<PendingDeleteOutcome> RunPendingDeletes(const std::string& currentBootId);

}  // namespace Lodestar::Process
