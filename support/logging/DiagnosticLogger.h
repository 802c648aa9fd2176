// CDiagnosticLogger: the one process-wide diagnostic logger.
//
// Created on first use of Get() (thread-safe, once) from the identity the module holds (group,
// host, module handle) and the back end that the installed BackendFactory makes; a factory that
// makes none, or a back end that fails to initialise, leaves a valid logger that logs nothing
// (IsEnabled false, 1627 from every log call). It owns its back end and the bridge handler it
// registers with Mantle::CLogger. Destroy() (module unload, test teardown) must not race with
// logging threads; every other operation may be called from any thread.
//
// Call sites ask WillWrite before formatting; the LS_LOG macros in Log.h do that and supply the
// file, function and line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/logging/LoggingIf.h"
#include "support/logging/WideFormat.h"

namespace ETWLogging {
class CMantleLogHandler;
}

namespace Zentra {

// The four values the logger is created from. A group or host that is present but empty is refused.
struct LoggerIdentity {
    std::optional<std::wstring> application;
    std::optional<std::wstring> group = std::wstring(L"_no_group");
    void* module = nullptr;
    std::optional<std::wstring> host = std::wstring(L"_no_host");
};

// Makes the back end for a new logger; may return null (no back end).
using BackendFactory = std::function<std::unique_ptr<ETWLogging::CLoggingIf>(const LoggerIdentity&)>;

inline constexpr std::uint32_t kLogNoBackend = 1627;
inline constexpr std::size_t kLogCutThreshold = 4160;  // longer messages are cut...
inline constexpr std::size_t kLogCutLength = 2080;     // ...to this many characters

class CDiagnosticLogger {
public:
    // Builds a logger around `backend` (may be null) and registers the bridge handler.
    CDiagnosticLogger(std::unique_ptr<ETWLogging::CLoggingIf> backend, const LoggerIdentity& identity);
    ~CDiagnosticLogger();
    CDiagnosticLogger(const CDiagnosticLogger&) = delete;
    CDiagnosticLogger& operator=(const CDiagnosticLogger&) = delete;

    // The process-wide logger, created on first use; never null.
    static CDiagnosticLogger* Get();
    // The logger if it exists, without creating it.
    static CDiagnosticLogger* Existing();
    // Destroys the process-wide logger; the next Get() creates a new one.
    static void Destroy();
    // Settings for the next creation (the module sets the group and clears the host).
    static void SetIdentity(const LoggerIdentity& identity);
    static LoggerIdentity Identity();
    // Installs the back-end factory used by the next creation; null restores the default.
    static void SetBackendFactory(BackendFactory factory);

    bool IsEnabled(std::uint32_t level) const;
    // Whether a message at `level` would be written now (the back end's WillWrite): the LS_LOG
    // macros format nothing otherwise.
    bool WillWrite(std::uint32_t level) const { return backend_ && backend_->WillWrite(level); }
    bool HasBackend() const { return backend_ != nullptr; }
    ETWLogging::CLoggingIf* Backend() const { return backend_.get(); }

    // Logs a finished text: 1627 without a back end, else the back end's Start result when
    // non-zero, else the back end's Write result.
    std::uint32_t Log(std::uint32_t level, std::string_view file, std::string_view function, int line,
                      std::wstring_view text);

    template <class... Args>
    std::uint32_t LogFormat(std::uint32_t level, std::string_view file, std::string_view function, int line,
                            std::wstring_view format, const Args&... args) {
        if (!backend_) return kLogNoBackend;
        return Log(level, file, function, line, Lodestar::Logging::FormatWide(format, args...));
    }

    // Entry for the Mantle bridge: the back end's Write with the text unchanged.
    void Bridge(std::string_view file, std::string_view function, int line, std::uint32_t level,
                std::wstring_view text);

private:
    std::unique_ptr<ETWLogging::CLoggingIf> backend_;
    std::unique_ptr<ETWLogging::CMantleLogHandler> bridge_;  // set only when registered
};

}  // namespace Zentra
