// An exclusive lock on a shared file for a read-modify-write across processes: flock(2) on a lock
// file beside it ("<file>.lock", created when missing, never removed so that every process locks
// the same inode). The lock is released when the object is destroyed or the process dies.
//
// Acquire waits up to `timeoutMs` (polling, so a signal cannot leave it stuck), or for as long as
// it takes when `timeoutMs` is kWaitForever, and answers an errno value: 0 when held, ETIMEDOUT
// when another holder kept it, otherwise why the lock file could not be opened or locked. One object per thread; the
// lock excludes other processes and other FileLock objects in this process alike.
#pragma once

#include <string>

namespace Lodestar::Files {

class FileLock {
public:
    static constexpr int kWaitForever = -1;

    FileLock() = default;
    ~FileLock() { Release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    int Acquire(const std::string& posixPathOfFile, int timeoutMs);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace Lodestar::Files
