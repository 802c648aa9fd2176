/*
 * Starts a child program with posix_spawn from a Windows-style command line and tracks it until it
 * ends. Create splits the line and resolves the first argument through ResolveProgram, either as a
 * path or by a PATH search that may drop a trailing ".exe". It then converts every argument to
 * UTF-8 and builds file actions for the working folder, /dev/null standard streams and closing
 * inherited descriptors. The resulting CProcess holds the pid and, where the kernel supplies one,
 * a pidfd. Wait, GetExitCode and the destructor all collect the child through Reap, which stores
 * the exit code once and sets ended_, so later calls answer from the stored value.
 */
#include "platform/process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/files/FilePath.h"
#include "platform/process/CommandLine.h"
#include "platform/text/Utf.h"

extern char** environ;

namespace Lodestar::Process {
namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // Only asks that a regular file exist; execute permission is left to posix_spawn, whose EACCES
    // then becomes ERROR_ACCESS_DENIED.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithExe(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".exe";
}

// `path` itself, else `path` without ".exe".
std::optional<std::string> ExistingForm(const std::string& path) {
    if (IsExecutableFile(path)) return path;
    if (EndsWithExe(path)) {
        std::string bare = path.substr(0, path.size() - 4);
        // Rejects a stripped form that is empty or names a folder, as ".exe" or "dir/.exe" would
        // give; for a missing "/opt/tool.exe", "/opt/tool" is tried.
        if (!bare.empty() && bare.back() != '/' && IsExecutableFile(bare)) return bare;
    }
    return std::nullopt;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD:
        return kErrorBadExeFormat;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

DWORD ExitCodeFromStatus(int status) {
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    // Follows the shell convention: a child killed by signal 9 reports 137.
    if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
    return kStillActive;
}

// Closes the spawn attribute objects however Create leaves.
struct SpawnObjects {
    posix_spawn_file_actions_t actions{};
    bool ready = false;
    SpawnObjects() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnObjects() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

std::optional<std::string> ResolveProgram(std::wstring_view program) {
    if (program.empty()) return std::nullopt;
    const std::string posix = Files::ToPosixPath(program);
    if (posix.find('/') != std::string::npos) return ExistingForm(posix);
    const char* pathVar = std::getenv("PATH");
    // This fixed list is searched when PATH is unset or empty.
    const std::string searchPath = pathVar != nullptr && pathVar[0] != '\0' ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = searchPath.find(':', start);
        const std::string_view dir =
            std::string_view(searchPath).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current folder: "/usr/bin::/bin" tries /usr/bin, then .,
        // then /bin.
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate.push_back('/');
        candidate += posix;
        if (auto found = ExistingForm(candidate)) return found;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

CProcess::CProcess(pid_t pid) : pid_(pid) {
    // On a kernel without pidfd_open, or when the call fails, pidfd_ stays -1 and Wait polls
    // waitpid instead.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    pidfd_ = fd >= 0 ? static_cast<int>(fd) : -1;
}

CProcess::~CProcess() {
    // A child that has already exited is collected without blocking; one still running is left to
    // run on its own.
    if (!ended_) Reap(false);
    if (pidfd_ >= 0) ::close(pidfd_);
}

DWORD CProcess::Create(std::wstring_view commandLine, const StartOptions& options, std::unique_ptr<CProcess>& process) {
    // Cleared first so that every failing return leaves `process` empty.
    process.reset();
    try {
        const std::vector<std::wstring> args = SplitCommandLine(commandLine);
        if (args.empty() || args.front().empty()) return ERROR_INVALID_PARAMETER;
        const auto program = ResolveProgram(args.front());
        if (!program) return ERROR_FILE_NOT_FOUND;

        std::vector<std::string> narrow;
        narrow.reserve(args.size());
        for (const auto& a : args) narrow.push_back(Text::WideToUtf8(a));
        std::vector<char*> argv;
        // argv points into the strings of `narrow`, which must stay unchanged until posix_spawn
        // has used them.
        for (auto& a : narrow) argv.push_back(a.data());
        argv.push_back(nullptr);

        SpawnObjects spawn;
        if (!spawn.ready) return ERROR_NOT_ENOUGH_MEMORY;
        if (options.currentDirectory) {
            const std::string dir = Files::ToPosixPath(*options.currentDirectory);
            struct stat st {};
            if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_INVALID_PARAMETER;
            if (posix_spawn_file_actions_addchdir_np(&spawn.actions, dir.c_str()) != 0) return ERROR_NOT_ENOUGH_MEMORY;
        }
        if (options.creationFlags & kCreateNoWindow) {
            if (posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
                posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
                posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0) != 0)
                return ERROR_NOT_ENOUGH_MEMORY;
        }
        // Closes every descriptor from 3 upward in the child; 0 to 2 are kept, or were already
        // redirected above.
        if (!options.inheritHandles && posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3) != 0)
            return ERROR_NOT_ENOUGH_MEMORY;

        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, program->c_str(), &spawn.actions, nullptr, argv.data(), environ);
        // posix_spawn returns its error number rather than setting errno.
        if (rc != 0) return ErrorFromErrno(rc);
        process.reset(new CProcess(pid));
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

bool CProcess::Reap(bool block) {
    if (ended_) return true;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == pid_) {
        ended_ = true;
        exitCode_ = ExitCodeFromStatus(status);
        return true;
    }
    return false;
}

DWORD CProcess::Wait(DWORD milliseconds) {
    if (ended_) return kWaitObject0;
    using Clock = std::chrono::steady_clock;
    const bool forever = milliseconds == kInfinite;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    if (pidfd_ >= 0) {
        for (;;) {
            int timeout = -1;
            if (!forever) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                // poll takes an int, so the wait is capped at 2^30 ms; if that passes with the
                // child still running, the loop polls again for the remainder.
                timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
            }
            pollfd fd{pidfd_, POLLIN, 0};
            const int ready = ::poll(&fd, 1, timeout);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return kWaitFailed;
            // A readable pidfd means the child has exited, so the blocking Reap returns at once.
            if (ready > 0) return Reap(true) ? kWaitObject0 : kWaitFailed;
            if (!forever && Clock::now() >= deadline) return kWaitTimeout;
        }
    }
    // Without a process descriptor: ask again and again, a little longer each time.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // Reset so that an ECHILD seen below comes from this Reap and not from an earlier call.
        errno = 0;
        if (Reap(false)) return kWaitObject0;
        if (errno == ECHILD) return kWaitFailed;
        if (!forever && Clock::now() >= deadline) return kWaitTimeout;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8 and 16 ms, then 20 ms each time after that.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool CProcess::GetExitCode(DWORD& code) {
    if (!ended_) {
        errno = 0;
        // Only ECHILD, meaning there is no such child to wait for, counts as unreadable; a child
        // still running yields kStillActive and true.
        if (!Reap(false) && errno == ECHILD) return false;
    }
    code = ended_ ? exitCode_ : kStillActive;
    return true;
}

}  // namespace Lodestar::Process
