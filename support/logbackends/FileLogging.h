// CLogging: the file back end of the diagnostic logger. UTF-16LE text files under the common
// application data folder, one folder per group and process, rotated by size.
//
// Paths (base = FOLDERID_ProgramData, created if missing):
//   log root               base\Veltra\VXLOGS\ (with the final backslash)
//   global configuration   <log root>log.ini
//   log folder             <log root><group>\<process base name>  (no group: <log root><process base name>)
//   process configuration  <log folder>\log.ini
//   log file               <log folder>\<process base name>[_<host>]<index as 3 digits>.log
// Both configuration files are read and written through Mantle::CObfuscatedIniReader, keys in the
// section "Config": "Enable" (1), "MaxSize" (0x40000; valid 0x40000..0xA00000), "MaxEntries" (3;
// valid 2..100), "Severity" (3; valid 0..6), "Options" (16; line fields, LogLine.h), and the state
// "LastLogIdx" (the current file's index) in the process configuration. Each setting is taken from
// the process configuration when valid there; an invalid value is replaced there by the default and
// the global configuration asked instead, where an invalid value is likewise replaced.
//
// Write serialises every writer of every process of the same executable with the named lock
// "<process base name>_CAD0E02E86CD4436B6318C111B9092AC" (waiting up to 7000 ms; a line that
// cannot get the lock in time is dropped and the write returns WAIT_TIMEOUT, 258), opens the file
// (rotating first when the current one has reached MaxSize; a new file starts with the byte-order
// mark), appends one line and closes it again. The filter is level >= severity; "Enable" is kept
// (SetEnabled) but, as designed, not consulted by Write. Results: 0; 87 for an empty text, a level
// outside 1..6, or a log folder that cannot be created (the back end then switches itself off for
// good: severity 10000); the Win32 code of a file that cannot be opened or written.
//
// Initialize: 20001 when already initialised, 87 for an empty group or host, or the lock's failure.
// Any thread may call Write and IsEnabled at once. Nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/process/NamedLock.h"
#include "support/logging/LoggingIf.h"

namespace ETWLogging {

inline constexpr std::uint32_t kDefaultMaxSize = 0x40000;
inline constexpr std::uint32_t kMinMaxSize = 0x40000;
inline constexpr std::uint32_t kMaxMaxSize = 0xA00000;
inline constexpr std::uint32_t kDefaultMaxEntries = 3;
inline constexpr std::uint32_t kMinMaxEntries = 2;
inline constexpr std::uint32_t kMaxMaxEntries = 100;
inline constexpr std::uint32_t kDefaultOptions = 16;
inline constexpr std::uint32_t kLockWaitMilliseconds = 7000;
inline constexpr std::uint32_t kSwitchedOffSeverity = 10000;
inline constexpr const char* kLogLockSuffix = "_CAD0E02E86CD4436B6318C111B9092AC";

struct FileLogSettings {
    std::uint32_t enable = 1;
    std::uint32_t maxSize = kDefaultMaxSize;
    std::uint32_t maxEntries = kDefaultMaxEntries;
    std::uint32_t severity = 3;
    std::uint32_t options = kDefaultOptions;
};

class CLogging final : public CLoggingIf {
public:
    CLogging();
    ~CLogging() override;

    std::uint32_t Initialize(const std::optional<std::wstring>& group, void* module,
                             const std::optional<std::wstring>& host) override;
    std::uint32_t Start() override { return 0; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    std::uint32_t Write(std::string_view file, std::string_view function, int line, std::uint32_t level,
                        std::wstring_view text) override;
    bool IsEnabled(std::uint32_t level) const override { return level >= severity_.load(); }
    void SetSeverity(std::uint32_t level) override;

    void SetMaxSize(std::uint32_t bytes);
    void SetMaxEntries(std::uint32_t count);

    bool Enabled() const { return enabled_.load(); }
    std::uint32_t Severity() const { return severity_.load(); }
    std::uint32_t MaxSize() const { return maxSize_.load(); }
    std::uint32_t MaxEntries() const { return maxEntries_.load(); }
    std::uint32_t Options() const { return options_; }
    // Windows-style paths, as in the table above.
    const std::wstring& LogRoot() const { return logRoot_; }
    const std::wstring& LogFolder() const { return logFolder_; }
    const std::wstring& GlobalConfigPath() const { return globalConfig_; }
    const std::wstring& ProcessConfigPath() const { return processConfig_; }
    std::wstring LogFilePath(std::uint32_t index) const;

private:
    std::uint32_t ReadSettings();
    // The open log file for the next line (rotating first); -1 with `error` set on failure.
    int OpenLogFile(std::uint32_t& error);

    bool initialized_ = false;
    bool folderReady_ = false;  // guarded by the lock
    std::unique_ptr<Lodestar::Process::CNamedLock> lock_;
    std::atomic<bool> enabled_{true};
    std::atomic<std::uint32_t> severity_{3};
    std::atomic<std::uint32_t> maxSize_{kDefaultMaxSize};
    std::atomic<std::uint32_t> maxEntries_{kDefaultMaxEntries};
    std::uint32_t options_ = kDefaultOptions;
    std::uint32_t processId_ = 0;
    std::wstring processBaseName_;
    std::wstring application_;
    std::wstring host_;
    bool hasHost_ = false;
    std::wstring logRoot_;
    std::wstring logFolder_;
    std::wstring globalConfig_;
    std::wstring processConfig_;
};

}  // namespace ETWLogging
