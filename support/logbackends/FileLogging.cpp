/*
 * Writes log lines to rotating UTF-16LE files under the common application data folder, with one
 * folder per process base name, placed inside the group's folder when a group is given. Initialize
 * fixes the paths, creates a named lock shared by every process with the same base name, and reads
 * settings from the process's log.ini, falling back to the global one. Each Write takes that lock,
 * picks the current file through the LastLogIdx value in the process's log.ini, appends one
 * composed line and closes the file again.
 */
#include "support/logbackends/FileLogging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>

#include "platform/com/ComRuntime.h"
#include "platform/debug/DebugOutput.h"
#include "platform/files/FilePath.h"
#include "platform/files/KnownFolders.h"
#include "platform/text/Utf.h"
#include "support/logbackends/LogLine.h"
#include "support/logbackends/ModuleNames.h"
#include "support/logbackends/ObfuscatedIniReader.h"
#include "support/logging/LogLevel.h"
#include "support/logging/WideFormat.h"

namespace ETWLogging {
namespace {

constexpr const wchar_t* kSection = L"Config";
constexpr std::uint32_t kAlreadyInitialized = 20001;
constexpr std::uint32_t kWaitTimeoutCode = 258;

bool PresentButEmpty(const std::optional<std::wstring>& s) { return s.has_value() && s->empty(); }

// Any errno not listed here reports 29.
std::uint32_t ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
        return 112;  // ERROR_DISK_FULL
    default:
        return 29;  // ERROR_WRITE_FAULT
    }
}

std::uint32_t Clamp(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct SettingRule {
    const wchar_t* key;
    long long defaultValue;
    long long min;
    long long max;
};

// The setting from the process configuration, else the global one, replacing invalid values by
// the default in the file that holds them.
long long ReadSetting(const SettingRule& rule, Mantle::CObfuscatedIniReader& process, bool& processDirty,
                      Mantle::CObfuscatedIniReader& global, bool& globalDirty) {
    // A value that is missing, unreadable or outside [min, max] counts as invalid.
    const auto valid = [&](const std::optional<long long>& v) { return v && *v >= rule.min && *v <= rule.max; };
    if (process.HasKey(kSection, rule.key)) {
        const auto v = process.ReadInteger(kSection, rule.key);
        if (valid(v)) return *v;
        // An invalid process value is rewritten to the default but not returned, and the global
        // file is still consulted. For example, process Severity 9 with global Severity 2 gives 2,
        // and the process file then holds the default.
        process.WriteInteger(kSection, rule.key, rule.defaultValue);
        processDirty = true;
    }
    if (global.HasKey(kSection, rule.key)) {
        const auto v = global.ReadInteger(kSection, rule.key);
        if (valid(v)) return *v;
        global.WriteInteger(kSection, rule.key, rule.defaultValue);
        globalDirty = true;
    }
    return rule.defaultValue;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Loops because write may accept only part of the buffer. An interrupted call is retried, while an
// error or a zero-byte write returns false and leaves errno for the caller.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CLogging::CLogging() = default;
CLogging::~CLogging() = default;

void CLogging::SetSeverity(std::uint32_t level) { severity_ = ClampSeverity(level); }
void CLogging::SetMaxSize(std::uint32_t bytes) { maxSize_ = Clamp(bytes, kMinMaxSize, kMaxMaxSize); }
void CLogging::SetMaxEntries(std::uint32_t count) { maxEntries_ = Clamp(count, kMinMaxEntries, kMaxMaxEntries); }

std::uint32_t CLogging::Initialize(const std::optional<std::wstring>& group, void* module,
                                   const std::optional<std::wstring>& host) {
    try {
        if (initialized_) return kAlreadyInitialized;
        if (PresentButEmpty(group) || PresentButEmpty(host)) return ERROR_INVALID_PARAMETER;
        const std::wstring processPath = internal::ProcessFilePath();
        processBaseName_ = internal::BaseNameOf(processPath);
        const std::uint32_t rc =
            Lodestar::Process::CNamedLock::Create(Lodestar::Text::WideToUtf8(processBaseName_) + kLogLockSuffix, lock_);
        if (rc != ERROR_SUCCESS) return rc;
        const std::wstring modulePath = internal::ModuleFilePath(module);
        // When the module has no path, the process's file name becomes the application name.
        application_ = internal::FileNameOf(modulePath.empty() ? processPath : modulePath);

        wchar_t* base = nullptr;
        std::wstring baseFolder;
        if (SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, &base) == S_OK && base != nullptr)
            baseFolder = base;
        CoTaskMemFree(base);
        logRoot_ = baseFolder + L"\\Veltra\\VXLOGS\\";
        globalConfig_ = logRoot_ + L"log.ini";
        // Example: with group "Net" and process base name "svc", files go to the base folder's
        // Veltra\VXLOGS\Net\svc and the per-process log.ini sits there too. The global log.ini
        // lives in VXLOGS itself.
        logFolder_ = group ? logRoot_ + *group + L"\\" + processBaseName_ : logRoot_ + processBaseName_;
        processConfig_ = logFolder_ + L"\\log.ini";
        hasHost_ = host.has_value();
        host_ = host.value_or(std::wstring());

        if (const std::uint32_t read = ReadSettings(); read != ERROR_SUCCESS) return read;
        processId_ = static_cast<std::uint32_t>(::getpid());
        initialized_ = true;
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

std::uint32_t CLogging::ReadSettings() {
    Mantle::CObfuscatedIniReader process(processConfig_);
    Mantle::CObfuscatedIniReader global(globalConfig_);
    // With neither file present, nothing is written and the members keep their initial values.
    if (!process.Exists() && !global.Exists()) return ERROR_SUCCESS;  // the defaults hold
    process.Load();
    global.Load();
    bool processDirty = false;
    bool globalDirty = false;
    const auto read = [&](const SettingRule& rule) {
        return ReadSetting(rule, process, processDirty, global, globalDirty);
    };
    // Enable and Options accept any integer from -kAny to kAny, so only unreadable values there
    // are reset.
    constexpr long long kAny = 0x7FFFFFFFFFFFFFFFLL;
    enabled_ = read({L"Enable", 1, -kAny, kAny}) != 0;
    SetMaxSize(static_cast<std::uint32_t>(read({L"MaxSize", kDefaultMaxSize, kMinMaxSize, kMaxMaxSize})));
    SetMaxEntries(
        static_cast<std::uint32_t>(read({L"MaxEntries", kDefaultMaxEntries, kMinMaxEntries, kMaxMaxEntries})));
    severity_ = static_cast<std::uint32_t>(read({L"Severity", kDefaultSeverity, 0, 6}));
    options_ = static_cast<std::uint32_t>(read({L"Options", kDefaultOptions, -kAny, kAny}));
    // Each file is saved at most once, after all five settings have been read.
    if (processDirty) process.Save();
    if (globalDirty) global.Save();
    return ERROR_SUCCESS;
}

std::wstring CLogging::LogFilePath(std::uint32_t index) const {
    std::wstring path = logFolder_ + L"\\" + processBaseName_;
    if (hasHost_) path += L"_" + host_;
    // Example: base name "svc", host "h1" and index 7 give svc_h1007.log in the log folder;
    // without a host the name is svc007.log.
    return path + Lodestar::Logging::FormatWide(L"%03u", index) + L".log";
}

int CLogging::OpenLogFile(std::uint32_t& error) {
    Mantle::CObfuscatedIniReader config(processConfig_);
    config.Load();
    const long long stored = config.ReadInteger(kSection, L"LastLogIdx").value_or(0);
    const std::uint32_t entries = maxEntries_.load();
    // A negative stored index is treated as past the end. A larger one is capped at entries, which
    // is also past the end and restarts at 0.
    const std::uint32_t index = stored < 0 ? entries : static_cast<std::uint32_t>(std::min<long long>(stored, entries));

    std::uint32_t target = index;
    bool fresh = false;
    if (index < entries) {
        const auto size = FileSize(Lodestar::Files::ToPosixPath(LogFilePath(index)));
        // Example with 10 entries: index 9 at or above the size limit moves to 0, and index 3
        // below it stays 3 and appends. A missing file keeps its index but starts fresh.
        if (size && *size >= maxSize_.load()) {
            target = index + 1 >= entries ? 0 : index + 1;
            fresh = true;
        } else if (!size) {
            fresh = true;
        }
    } else {
        target = 0;
        fresh = true;
    }
    // The index is saved when it moves or when the stored value was clamped, so the next writer,
    // in this or another process, opens the same file number.
    if (target != index || (stored != static_cast<long long>(index))) {
        config.WriteInteger(kSection, L"LastLogIdx", target);
        config.Save();
    }
    const std::string path = Lodestar::Files::ToPosixPath(LogFilePath(target));
    // A fresh file is truncated, because the index it rotates to may still hold an old file's
    // content; all other writes append.
    const int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (fresh ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        error = ErrorFromErrno(errno);
        return -1;
    }
    // A fresh file starts with the UTF-16LE byte order mark, matching the encoding of every line
    // written after it.
    if (fresh && !WriteAll(fd, std::string("\xFF\xFE", 2))) {
        error = ErrorFromErrno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint32_t CLogging::Write(std::string_view file, std::string_view function, int line, std::uint32_t level,
                              std::wstring_view text) {
    // Messages are refused before locking when the object is uninitialised, the text is empty or
    // the level has no name.
    if (!initialized_ || text.empty() || LevelName(level) == nullptr) return ERROR_INVALID_PARAMETER;
    const std::uint32_t locked = lock_->Lock(kLockWaitMilliseconds);
    if (locked != ERROR_SUCCESS) return locked == kWaitTimeoutCode ? kWaitTimeoutCode : locked;
    std::uint32_t result = ERROR_SUCCESS;
    try {
        // The folder is created once per object. If that fails, logging is switched off and the
        // lock is released before returning.
        if (!folderReady_) {
            std::error_code ec;
            std::filesystem::create_directories(Lodestar::Files::ToPosixPath(logFolder_), ec);
            if (ec) {
                enabled_ = false;
                severity_ = kSwitchedOffSeverity;
                lock_->Unlock();
                return ERROR_INVALID_PARAMETER;
            }
            folderReady_ = true;
        }
        // Opening reads and may update the shared index, so it has to happen while the lock is
        // held.
        const int fd = OpenLogFile(result);
        if (fd >= 0) {
            std::tm local{};
            const std::time_t now = std::time(nullptr);
            ::localtime_r(&now, &local);
            LineFields fields;
            fields.application = application_;
            fields.processId = processId_;
            fields.threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
            fields.file = Lodestar::Text::Utf8ToWide(file);
            fields.line = line;
            fields.function = Lodestar::Text::Utf8ToWide(function);
            const auto composed = ComposeLine(FormatTimeStamp(local), level, options_, fields, text);
            if (!composed) {
                result = ERROR_INVALID_PARAMETER;
            } else {
                if (!WriteAll(fd, Lodestar::Text::WideToUtf16LeBytes(*composed))) result = ErrorFromErrno(errno);
                // The composed line also goes to debugger output when the debugger option bit is
                // set, even if writing the file failed.
                if (options_ & kOptionDebugger) OutputDebugStringW(composed->c_str());
            }
            ::close(fd);
        }
    } catch (...) {
        result = ERROR_NOT_ENOUGH_MEMORY;
    }
    // Apart from the folder-creation failure, which unlocks on its own, every path after locking
    // ends here, including a caught exception.
    lock_->Unlock();
    return result;
}

}  // namespace ETWLogging
