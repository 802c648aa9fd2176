// CETWLogging: the default back end of the diagnostic logger. Every message that passes its filter
// becomes one event (EtwEvent.h) and is sent to the journal (Journal.h) as one structured entry:
//
//   MESSAGE             the message (cut to its first 2080 characters when longer than 4160)
//   PRIORITY            syslog priority for the level (1: 7, 2: 4, 3: 6, 4: 3, 5: 2, other: 6)
//   SYSLOG_IDENTIFIER   the process base name
//   CODE_FILE, CODE_LINE, CODE_FUNC   source file name, line, function (items 6, 7, 8)
//   LODESTAR_PROCESS_ID, LODESTAR_THREAD_ID, LODESTAR_PROCESS_NAME (items 4, 5, 13)
//   LODESTAR_MODULE, LODESTAR_MODULE_VERSION, LODESTAR_GROUP      (items 9, 10, 11)
//   LODESTAR_EVENT_LEVEL   the event level (1..5; 3 for other levels)
//   LODESTAR_PROVIDER, LODESTAR_EVENT_CLASS   the provider GUID and the event class GUID
//   LODESTAR_EVENT      the 64-byte event header followed by the payload, as ETW would carry them
//
// As with ETW, events are sent only while a trace session has enabled the provider: without one
// Write drops every message before anything is built, and WillWrite is false, so callers format
// nothing. Sessions arrive through ControlCallback, as an ETW control callback does: from the
// session watcher (TraceSession.h), which the back end starts in Initialize and which follows the
// session lodestar-trace records in the registry, or from a test.
//
// Filter: level >= severity or level = 3, while the enabled flag is on. Initialize: 20001 when
// already initialised, 87 for an empty group or host or an application whose properties cannot be
// found; it then calls the listener with (enabled, 3, 0). Start ("registration") succeeds once and
// is then a no-op. Write returns 0 (a lost journal entry is not reported).
//
// Any thread may log; registration is under a lock; the enabled flag, severity and session are
// atomics written by the control callback and read by writers. Nothing throws.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/logbackends/EtwAppProperties.h"
#include "support/logbackends/EtwEvent.h"
#include "support/logbackends/Journal.h"
#include "support/logbackends/LoggingIfEx.h"
#include "support/logbackends/TraceSession.h"

namespace ETWLogging {

inline constexpr std::uint32_t kErrorAlreadyInitialized = 20001;
inline constexpr std::uint32_t kWmiEnableEvents = 4;   // WMI_ENABLE_EVENTS
inline constexpr std::uint32_t kWmiDisableEvents = 5;  // WMI_DISABLE_EVENTS

class CETWLogging final : public CLoggingIf_ex {
public:
    // `application` absent: "Tarn". `journal` null: the systemd journal.
    explicit CETWLogging(std::optional<std::wstring> application = std::nullopt,
                         std::shared_ptr<IJournal> journal = nullptr);
    ~CETWLogging() override;

    std::uint32_t Initialize(const std::optional<std::wstring>& group, void* module,
                             const std::optional<std::wstring>& host) override;
    std::uint32_t Initialize(const std::optional<std::wstring>& application, const std::optional<std::wstring>& group,
                             void* module, const std::optional<std::wstring>& host,
                             std::shared_ptr<LoggingConfigListenerIf> listener) override;
    std::uint32_t Start() override;
    void SetEnabled(bool enabled) override;
    std::uint32_t Write(std::string_view file, std::string_view function, int line, std::uint32_t level,
                        std::wstring_view text) override;
    std::uint32_t Write(std::uint32_t level, std::string_view file, std::string_view function, int line,
                        std::wstring_view text) override;
    bool IsEnabled(std::uint32_t level) const override;
    // IsEnabled while a session is on and the enabled flag is set.
    bool WillWrite(std::uint32_t level) const override;
    void SetSeverity(std::uint32_t level) override;

    // The provider's control callback: kWmiEnableEvents with the session's handle, level and
    // flags; kWmiDisableEvents with the handle. 0, or 87 for any other request (or a level of 0).
    std::uint32_t ControlCallback(std::uint32_t request, std::uint64_t session, std::uint32_t level,
                                  std::uint32_t flags);

    bool Enabled() const { return enabled_.load(); }
    std::uint32_t Severity() const { return severity_.load(); }
    std::uint64_t Session() const { return session_.load(); }
    const internal::ETWAppProperties& Properties() const { return properties_; }

private:
    std::optional<std::wstring> application_;
    std::shared_ptr<IJournal> journal_;
    std::mutex registration_;
    bool registered_ = false;
    bool initialized_ = false;
    std::atomic<bool> enabled_{true};
    std::atomic<std::uint32_t> severity_{3};
    std::atomic<std::uint64_t> session_{0};
    std::uint32_t processId_ = 0;
    std::shared_ptr<LoggingConfigListenerIf> listener_;
    std::wstring group_;
    std::wstring host_;
    std::wstring processName_;
    std::wstring processBaseName_;
    std::wstring moduleName_;
    std::wstring groupModule_;
    std::wstring loggerModule_;
    std::wstring loggerVersion_;
    internal::ETWAppProperties properties_;
    std::unique_ptr<CTraceSessionWatcher> sessionWatcher_;  // stopped first on destruction
};

}  // namespace ETWLogging
