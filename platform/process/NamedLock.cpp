/*
 * Provides a cross-process lock as an flock on one file per name. It also keeps an in-process
 * flag, because flock on a single open file description does not exclude threads of the same
 * process. Create uses the first candidate folder it can make and open a file in. Lock takes the
 * flag and then the flock, each by polling until one shared deadline, and Unlock drops both.
 */
#include "platform/process/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "platform/files/KnownFolders.h"
#include "platform/process/FileError.h"

namespace Lodestar::Process {
namespace {

constexpr DWORD kWaitTimeoutCode = 258;

DWORD ErrorFromErrno(int error) { return FileErrorFromErrno(error, ERROR_INVALID_PARAMETER); }

// With a sandbox root only the folder below it is tried. Otherwise /run/lock/lodestar comes first,
// then the XDG runtime folder, but only when that variable holds an absolute path.
std::vector<std::string> CandidateFolders() {
    std::vector<std::string> folders;
    const std::string root = Files::SandboxRoot();
    if (!root.empty()) {
        folders.push_back(root + "/run/lock/lodestar");
        return folders;
    }
    folders.push_back("/run/lock/lodestar");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') folders.push_back(std::string(runtime) + "/lodestar/lock");
    return folders;
}

// Creates `folder` and its parents; the last one shared like /run/lock (1777) when `shared`.
bool MakeFolder(const std::string& folder, bool shared) {
    struct stat st {};
    // An existing path is accepted only when it is a folder. Missing parents are made recursively
    // with mode 0755, stopping at the root.
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolder(folder.substr(0, slash), false)) return false;
    if (::mkdir(folder.c_str(), shared ? 01777 : 0755) != 0 && errno != EEXIST) return false;
    // mkdir's mode is reduced by the umask, so the sticky world-writable mode is set again; this
    // result is not checked.
    if (shared) ::chmod(folder.c_str(), 01777);  // past the umask
    return true;
}

// Example: "a/b c" becomes "a_b_c". "." and ".." become "_", giving the file "_.lock".
std::string CleanName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-' || c == '{' || c == '}';
        if (!ok) c = '_';
    }
    if (out == "." || out == "..") out = "_";
    return out;
}

}  // namespace

std::string CNamedLock::LockFolder() {
    const auto folders = CandidateFolders();
    // A folder counts only when it exists and is writable; if none does, the last candidate is
    // returned anyway.
    for (const auto& f : folders)
        if (MakeFolder(f, Files::SandboxRoot().empty() && f == "/run/lock/lodestar") && ::access(f.c_str(), W_OK) == 0)
            return f;
    return folders.empty() ? std::string() : folders.back();
}

DWORD CNamedLock::Create(std::string_view name, std::unique_ptr<CNamedLock>& lock) {
    lock.reset();
    if (name.empty()) return ERROR_INVALID_PARAMETER;
    try {
        // Each failing folder overwrites error, so the code returned is that of the last candidate
        // tried.
        DWORD error = ERROR_PATH_NOT_FOUND;
        for (const auto& folder : CandidateFolders()) {
            if (!MakeFolder(folder, Files::SandboxRoot().empty() && folder == "/run/lock/lodestar")) {
                error = ErrorFromErrno(errno);
                continue;
            }
            std::string path = folder + "/" + CleanName(name) + ".lock";
            // Read access suffices for flock, so a file made by another user serves as well.
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                error = ErrorFromErrno(errno);
                continue;
            }
            lock.reset(new CNamedLock(fd, std::move(path)));
            return ERROR_SUCCESS;
        }
        return error;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

CNamedLock::~CNamedLock() { ::close(fd_); }

bool CNamedLock::TakeInProcess(std::chrono::steady_clock::time_point deadline) {
    // Waits double from 200 µs (200, 400, 800 …) up to a 10 ms cap.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        {
            std::lock_guard guard(inProcessMutex_);
            if (!inProcessHeld_) {
                inProcessHeld_ = true;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

void CNamedLock::ReleaseInProcess() {
    std::lock_guard guard(inProcessMutex_);
    inProcessHeld_ = false;
}

DWORD CNamedLock::Lock(DWORD milliseconds) {
    using Clock = std::chrono::steady_clock;
    // With a timeout of zero the deadline is now, so each step is still tried once before
    // WAIT_TIMEOUT is returned.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    if (!TakeInProcess(deadline)) return kWaitTimeoutCode;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return ERROR_SUCCESS;
        // EINTR is retried like a busy lock. Any other error, and a timeout, release the
        // in-process flag so other threads of this process are not left blocked.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const DWORD error = ErrorFromErrno(errno);
            ReleaseInProcess();
            return error;
        }
        if (Clock::now() >= deadline) {
            ReleaseInProcess();
            return kWaitTimeoutCode;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

void CNamedLock::Unlock() {
    ::flock(fd_, LOCK_UN);
    ReleaseInProcess();
}

}  // namespace Lodestar::Process
