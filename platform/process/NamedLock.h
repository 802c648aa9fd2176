// CNamedLock: a lock shared by every process that opens the same name (the role of a named mutex),
// held with a time limit.
//
// The lock is an flock on the file "<name>.lock" in the lock folder: $LODESTAR_ROOT/run/lock/lodestar
// when LODESTAR_ROOT is set, else /run/lock/lodestar (created world-writable with the sticky bit, as
// /run/lock itself), else $XDG_RUNTIME_DIR/lodestar/lock. The name may hold letters, digits, '.',
// '_', '-' and '{}'; any other character becomes '_'. The kernel drops the lock when its holder
// dies, so a crashed process never leaves it taken.
//
// Threads of one process exclude each other as well (an in-process mutex is taken first). Create
// returns 0, ERROR_INVALID_PARAMETER for an empty name, or the Win32 code of the failure to open
// the lock file. Lock returns 0, WAIT_TIMEOUT (258) after `milliseconds`, or another Win32 code.
// The object may be used from any thread; Unlock must be called by the thread that locked it.
// Nothing throws.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/ComTypes.h"

namespace Lodestar::Process {

class CNamedLock {
public:
    static DWORD Create(std::string_view name, std::unique_ptr<CNamedLock>& lock);
    ~CNamedLock();
    CNamedLock(const CNamedLock&) = delete;
    CNamedLock& operator=(const CNamedLock&) = delete;

    DWORD Lock(DWORD milliseconds);
    void Unlock();
    const std::string& FilePath() const { return path_; }

    // The folder lock files are kept in, for the current environment.
    static std::string LockFolder();

private:
    CNamedLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    // The in-process part: a flag under a plain mutex, waited for by polling (a timed mutex waits in
    // pthread_mutex_clocklock, which ThreadSanitizer does not follow).
    bool TakeInProcess(std::chrono::steady_clock::time_point deadline);
    void ReleaseInProcess();

    int fd_;
    std::string path_;
    std::mutex inProcessMutex_;
    bool inProcessHeld_ = false;  // guarded by inProcessMutex_
};

}  // namespace Lodestar::Process
