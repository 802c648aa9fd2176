// Win32_Process: one instance per process in /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/CommandLine.h"
#include "platform/wmi/Win32Classes.h"

namespace Lodestar::Wmi {
namespace {

// Reads `name` relative to the directory `dir` (at most `limit` bytes) into `out`; false when it
// cannot be opened or read. A read that returns less than asked for is the end: /proc files hand
// over all they have at once (and a regular file does at its end), which saves a second read.
bool ReadAt(int dir, const char* name, std::string& out, std::size_t limit) {
    out.clear();
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    char buffer[4096];
    bool ok = true;
    while (out.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - out.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < want) break;
    }
    ::close(fd);
    return ok;
}

struct StatFields {
    std::string comm;
    std::uint64_t ppid = 0, session = 0, minflt = 0, majflt = 0, utime = 0, stime = 0, threads = 0, start = 0,
                  vsize = 0, rss = 0;
};

// "pid (comm) state ppid ..." as /proc/PID/stat writes it; the name may hold spaces and ')'.
bool ParseStat(std::string_view text, StatFields& f) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    f.comm.assign(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    std::uint64_t values[22] = {};
    int field = 0;  // field 0 here is the state (the third of the line)
    while (field < 22) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find_first_of(" \n");
        const std::string_view token = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (field > 0) {
            const auto v = ParseUnsigned(token);
            values[field] = v ? *v : 0;
        }
        ++field;
    }
    if (field < 22) return false;
    f.ppid = values[1];
    f.session = values[3];
    f.minflt = values[7];
    f.majflt = values[9];
    f.utime = values[11];
    f.stime = values[12];
    f.threads = values[17];
    f.start = values[19];
    f.vsize = values[20];
    f.rss = values[21];
    return true;
}

// NUL-separated arguments -> one command line, each argument quoted where it needs it.
CimValue CommandLineOf(std::string_view raw) {
    while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
    if (raw.empty()) return std::monostate{};  // kernel threads and zombies have none
    std::wstring line;
    while (true) {
        const std::size_t nul = raw.find('\0');
        const std::wstring argument = Wide(raw.substr(0, nul));
        if (!line.empty()) line.push_back(L' ');
        line += Process::QuoteArgument(argument);
        if (nul == std::string_view::npos) break;
        raw.remove_prefix(nul + 1);
    }
    return line;
}

}  // namespace

const CimClass& ProcessClass() {
    static const CimClass cls(L"Win32_Process", {
                                                    {L"Handle", CIM_STRING, true},
                                                    {L"ProcessId", CIM_UINT32},
                                                    {L"ParentProcessId", CIM_UINT32},
                                                    {L"Name", CIM_STRING},
                                                    {L"Caption", CIM_STRING},
                                                    {L"Description", CIM_STRING},
                                                    {L"CommandLine", CIM_STRING},
                                                    {L"ExecutablePath", CIM_STRING},
                                                    {L"CreationDate", CIM_DATETIME},
                                                    {L"ThreadCount", CIM_UINT32},
                                                    {L"SessionId", CIM_UINT32},
                                                    {L"WorkingSetSize", CIM_UINT64},
                                                    {L"VirtualSize", CIM_UINT64},
                                                    {L"PageFaults", CIM_UINT32},
                                                    {L"KernelModeTime", CIM_UINT64},
                                                    {L"UserModeTime", CIM_UINT64},
                                                    {L"CSName", CIM_STRING},
                                                });
    return cls;
}

void ProduceProcesses(const SystemRoots& roots, std::vector<CimInstance>& out) {
    DIR* proc = ::opendir(roots.proc.c_str());
    if (proc == nullptr) return;
    const int procFd = ::dirfd(proc);
    const auto boot = BootTime(roots);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const auto host = HostName(roots);
    const CimValue csName = host ? CimValue(Wide(*host)) : CimValue(std::monostate{});
    const CimClass& cls = ProcessClass();
    const std::size_t iHandle = *cls.Find(L"Handle"), iPid = *cls.Find(L"ProcessId"),
                      iParent = *cls.Find(L"ParentProcessId"), iName = *cls.Find(L"Name"),
                      iCaption = *cls.Find(L"Caption"), iDescription = *cls.Find(L"Description"),
                      iCommand = *cls.Find(L"CommandLine"), iPath = *cls.Find(L"ExecutablePath"),
                      iCreated = *cls.Find(L"CreationDate"), iThreads = *cls.Find(L"ThreadCount"),
                      iSession = *cls.Find(L"SessionId"), iWorkingSet = *cls.Find(L"WorkingSetSize"),
                      iVirtual = *cls.Find(L"VirtualSize"), iFaults = *cls.Find(L"PageFaults"),
                      iKernel = *cls.Find(L"KernelModeTime"), iUser = *cls.Find(L"UserModeTime"),
                      iHost = *cls.Find(L"CSName");

    std::string stat, cmdline;
    char path[64];
    char link[4096];
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = ParseUnsigned(entry->d_name);
        if (!pid || *pid > UINT32_MAX) continue;
        std::snprintf(path, sizeof path, "%u/stat", static_cast<unsigned>(*pid));
        StatFields f;
        if (!ReadAt(procFd, path, stat, 4096) || !ParseStat(stat, f)) continue;  // gone meanwhile
        CimInstance p(cls);
        p.values[iHandle] = std::to_wstring(*pid);
        p.values[iPid] = *pid;
        p.values[iParent] = f.ppid;
        std::snprintf(path, sizeof path, "%u/exe", static_cast<unsigned>(*pid));
        const ssize_t n = ::readlinkat(procFd, path, link, sizeof link);
        std::wstring name;
        if (n > 0 && static_cast<std::size_t>(n) < sizeof link) {
            std::string_view target(link, static_cast<std::size_t>(n));
            p.values[iPath] = Wide(target);
            constexpr std::string_view kDeleted = " (deleted)";
            if (target.size() > kDeleted.size() && target.substr(target.size() - kDeleted.size()) == kDeleted)
                target.remove_suffix(kDeleted.size());
            name = Wide(target.substr(target.rfind('/') + 1));
        }
        if (name.empty()) name = Wide(f.comm);
        p.values[iName] = name;
        p.values[iCaption] = name;
        p.values[iDescription] = std::move(name);
        std::snprintf(path, sizeof path, "%u/cmdline", static_cast<unsigned>(*pid));
        if (ReadAt(procFd, path, cmdline, 1 << 20)) p.values[iCommand] = CommandLineOf(cmdline);
        if (boot && ticks > 0) {
            const std::uint64_t hundredths = f.start * 100 / static_cast<std::uint64_t>(ticks);
            p.values[iCreated] = CimDateTime(*boot + static_cast<std::time_t>(hundredths / 100),
                                             static_cast<long>(hundredths % 100) * 10000);
        }
        p.values[iThreads] = f.threads;
        p.values[iSession] = f.session;
        if (pageSize > 0) p.values[iWorkingSet] = f.rss * static_cast<std::uint64_t>(pageSize);
        p.values[iVirtual] = f.vsize;
        p.values[iFaults] = f.minflt + f.majflt;
        if (ticks > 0) {
            // Processor time in 100-nanosecond units.
            p.values[iKernel] = f.stime * 10000000 / static_cast<std::uint64_t>(ticks);
            p.values[iUser] = f.utime * 10000000 / static_cast<std::uint64_t>(ticks);
        }
        p.values[iHost] = csName;
        out.push_back(std::move(p));
    }
    ::closedir(proc);
}

}  // namespace Lodestar::Wmi
