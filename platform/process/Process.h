// CProcess: the CreateProcessW role. Starts a program from a Windows-style command line, waits for
// it and reads its exit code.
//
// Start (CreateProcessW with no application name):
//   - The command line is split by the Windows rules (CommandLine.h). The first argument names the
//     program: a name with a separator ('/' or '\') is a path, turned into a POSIX path
//     (Lodestar::Files::ToPosixPath); a bare name is looked up along PATH. A program named
//     "X.exe" that does not exist is started as "X" when that exists (Windows programs keep
//     their ".exe" in command lines; their Linux builds have none).
//   - The child receives the arguments as UTF-8, its program name first, unchanged otherwise.
//   - It runs with this process's environment and working folder unless StartOptions names
//     another folder. `inheritHandles` false closes every descriptor above 2 in the child;
//     kCreateNoWindow gives the child no console: its standard input, output and error are
//     /dev/null. Priority classes are accepted and ignored (the child keeps this nice value).
//   Results: 0, ERROR_FILE_NOT_FOUND (2) when the program does not exist, ERROR_ACCESS_DENIED (5)
//   when it may not be run, ERROR_BAD_EXE_FORMAT (193) when it is not a program this machine
//   runs, ERROR_INVALID_PARAMETER (87) for an empty command line or a working folder that does not
//   exist, ERROR_NOT_ENOUGH_MEMORY (8) when no process could be made.
//
// Wait / GetExitCode (WaitForSingleObject on the process handle, GetExitCodeProcess): the exit
// code is the child's exit status; a child ended by signal N has exit code 128 + N; STILL_ACTIVE
// (259) while it runs. Destroying a CProcess does not stop the child (as closing a handle does
// not); a child still running then is left to run on its own.
//
// One CProcess belongs to one thread at a time. Nothing throws.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/ComTypes.h"

namespace Lodestar::Process {

inline constexpr DWORD kCreateNoWindow = 0x08000000;       // CREATE_NO_WINDOW
inline constexpr DWORD kNormalPriorityClass = 0x00000020;  // NORMAL_PRIORITY_CLASS
inline constexpr DWORD kStillActive = 259;                 // STILL_ACTIVE
inline constexpr DWORD kWaitObject0 = 0x00000000;          // WAIT_OBJECT_0
inline constexpr DWORD kWaitTimeout = 0x00000102;          // WAIT_TIMEOUT
inline constexpr DWORD kWaitFailed = 0xFFFFFFFF;           // WAIT_FAILED
inline constexpr DWORD kInfinite = 0xFFFFFFFF;             // INFINITE
inline constexpr DWORD kErrorBadExeFormat = 193;           // ERROR_BAD_EXE_FORMAT

struct StartOptions {
    bool inheritHandles = false;
    DWORD creationFlags = 0;
    std::optional<std::wstring> currentDirectory;  // Windows- or POSIX-style; none: this process's
};

class CProcess {
public:
    ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // Starts the program of `commandLine`; on success `process` holds the running child.
    static DWORD Create(std::wstring_view commandLine, const StartOptions& options, std::unique_ptr<CProcess>& process);

    // kWaitObject0 once the child has ended, kWaitTimeout, or kWaitFailed.
    DWORD Wait(DWORD milliseconds);
    // False only when the state cannot be read; `code` is kStillActive while the child runs.
    bool GetExitCode(DWORD& code);
    pid_t Id() const { return pid_; }

private:
    explicit CProcess(pid_t pid);
    bool Reap(bool block);

    pid_t pid_;
    int pidfd_ = -1;
    bool ended_ = false;
    DWORD exitCode_ = kStillActive;
};

// The program path a command line's first argument names, as Create resolves it; nullopt when it
// cannot be found.
std::optional<std::string> ResolveProgram(std::wstring_view program);

}  // namespace Lodestar::Process
