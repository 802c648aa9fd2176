/*
 * Implements FileLock by opening the ".lock" file beside the target and taking flock on it, either
 * blocking or by nonblocking polls until a deadline. The descriptor kept in fd_ is the lock
 * itself, and Release closes it.
 */
#include "platform/files/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace Lodestar::Files {

int FileLock::Acquire(const std::string& posixPathOfFile, int timeoutMs) {
    // A second Acquire first drops any lock this object already holds.
    Release();
    const std::string lockPath = posixPathOfFile + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    if (timeoutMs == kWaitForever) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        fd_ = fd;
        return 0;
    }
    // Zero, or a negative timeout other than kWaitForever, gives one attempt, because the deadline
    // has already passed after the first failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return 0;
        }
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            return error;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(pause);
        // Pauses run 1, 2, 4, 8, 16 and 32 ms, then stay at 32 ms.
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

void FileLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the flock
    fd_ = -1;
}

}  // namespace Lodestar::Files
