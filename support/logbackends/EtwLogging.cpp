/*
 * Implements the ETW-style back end on top of a journal. Initialize resolves the application's
 * properties and the process and module names. It builds the configuration listener that sets this
 * object's enabled flag and severity, then starts a session watcher whose changes arrive through
 * ControlCallback. ControlCallback keeps the current session handle in session_. Write checks that
 * handle, the enabled flag and the severity before it encodes an event and sends it with its
 * fields to the journal.
 */
#include "support/logbackends/EtwLogging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/com/ComTypes.h"
#include "platform/text/Utf.h"
#include "support/logbackends/ModuleNames.h"
#include "support/logging/DiagnosticLogger.h"

namespace ETWLogging {
namespace {

bool PresentButEmpty(const std::optional<std::wstring>& s) { return s.has_value() && s->empty(); }

const char* PriorityFor(std::uint32_t level) {
    switch (level) {
    case 1:
        return "7";
    case 2:
        return "4";
    case 4:
        return "3";
    case 5:
        return "2";
    default:
        return "6";
    }
}

// Only wide strings are converted; the narrow overload passes file and function names through
// unchanged.
std::string Utf8(std::wstring_view s) { return Lodestar::Text::WideToUtf8(s); }
std::string Utf8(std::string_view s) { return std::string(s); }

}  // namespace

CETWLogging::CETWLogging(std::optional<std::wstring> application, std::shared_ptr<IJournal> journal)
    : application_(std::move(application)), journal_(std::move(journal)) {
    if (!journal_) journal_ = std::make_shared<CSystemdJournal>();
}

// The watcher's callback captures this and calls ControlCallback, which uses listener_. The
// watcher must therefore stop before listener_ and the other members are destroyed.
CETWLogging::~CETWLogging() {
    sessionWatcher_.reset();  // no session change arrives from here on
    std::lock_guard lock(registration_);
    registered_ = false;  // the journal keeps no registration to undo
    listener_.reset();
}

std::uint32_t CETWLogging::Initialize(const std::optional<std::wstring>& group, void* module,
                                      const std::optional<std::wstring>& host) {
    return Initialize(application_, group, module, host, nullptr);
}

std::uint32_t CETWLogging::Initialize(const std::optional<std::wstring>& application,
                                      const std::optional<std::wstring>& group, void* module,
                                      const std::optional<std::wstring>& host,
                                      std::shared_ptr<LoggingConfigListenerIf> listener) {
    try {
        if (initialized_) return kErrorAlreadyInitialized;
        if (PresentButEmpty(group) || PresentButEmpty(host)) return ERROR_INVALID_PARAMETER;
        // Properties are resolved before the listener is built, because the listener takes its own
        // copy of them.
        if (properties_.Initialize(application) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;
        processName_ = internal::ProcessFilePath();
        processBaseName_ = internal::BaseNameOf(processName_);
        const std::wstring modulePath = internal::ModuleFilePath(module);
        // When the module yields no path, the process base name stands in. For example, module
        // name "svc" with group "Net" gives groupModule_ "Net\svc".
        moduleName_ = internal::BaseNameOf(modulePath.empty() ? processName_ : modulePath);
        group_ = group.value_or(std::wstring());
        host_ = host.value_or(std::wstring());
        groupModule_ = group ? *group + L"\\" + moduleName_ : moduleName_;
        // A listener passed in replaces the registry-driven one. The default listener gets this
        // object as its target, so its SetEnabled and SetSeverity calls land here.
        listener_ = listener ? std::move(listener)
                             : std::make_shared<CETWConfigurationListener>(properties_, this, group, moduleName_);
        // With the default listener this sets the starting state: enabled, severity 3, then any
        // registry overrides.
        listener_->OnConfigure(true, 3, 0);
        processId_ = static_cast<std::uint32_t>(::getpid());
        loggerModule_ = internal::FileNameOf(internal::LoggerModulePath());
        loggerVersion_ = internal::BuildVersion();
        initialized_ = true;
        sessionWatcher_ =
            std::make_unique<CTraceSessionWatcher>(properties_, [this](const std::optional<TraceSession>& session) {
                // Example: when session 7 is replaced by session 9, disabling 7 clears session_
                // because the handles match. The enable for 9 then finds 0 and is recorded;
                // without the disable, 9 would be ignored.
                const std::uint64_t previous = session_.load();
                // A stopped session, or one replaced by another: the old one goes first.
                if (previous != 0 && (!session || session->session != previous))
                    ControlCallback(kWmiDisableEvents, previous, 0, 0);
                if (session) ControlCallback(kWmiEnableEvents, session->session, session->level, session->flags);
            });
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_INVALID_PARAMETER;
    }
}

std::uint32_t CETWLogging::Start() {
    std::lock_guard lock(registration_);
    registered_ = true;
    return ERROR_SUCCESS;
}

void CETWLogging::SetEnabled(bool enabled) { enabled_ = enabled; }

void CETWLogging::SetSeverity(std::uint32_t level) { severity_ = ClampSeverity(level); }

// Level 3 always passes. For example, with severity 5, levels 3, 5 and 6 pass, while 1, 2 and 4 do
// not.
bool CETWLogging::IsEnabled(std::uint32_t level) const { return level >= severity_.load() || level == 3; }

bool CETWLogging::WillWrite(std::uint32_t level) const {
    // Relaxed loads are enough here because this is only a hint for callers deciding whether to
    // format; Write repeats the checks itself.
    return session_.load(std::memory_order_relaxed) != 0 && enabled_.load(std::memory_order_relaxed) &&
           IsEnabled(level);
}

std::uint32_t CETWLogging::Write(std::string_view file, std::string_view function, int line, std::uint32_t level,
                                 std::wstring_view text) {
    // Both signatures reach the same code; only the order of the arguments differs.
    return Write(level, file, function, line, text);
}

std::uint32_t CETWLogging::Write(std::uint32_t level, std::string_view file, std::string_view function, int line,
                                 std::wstring_view text) {
    if (session_.load() == 0) return ERROR_SUCCESS;  // nobody listens: dropped before anything is built
    if (!enabled_.load() || !IsEnabled(level) || text.empty()) return ERROR_SUCCESS;
    try {
        // The text is cut before encoding, so the message item, the journal's MESSAGE field and
        // the event all carry the same shortened text.
        if (text.size() > Zentra::kLogCutThreshold) text = text.substr(0, Zentra::kLogCutLength);
        EventRecord record;
        record.processId = processId_;
        // The thread id is taken on each call, so each event names the thread that logged it.
        record.threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
        record.processName = processName_;
        record.file = Lodestar::Text::Utf8ToWide(file);
        record.line = static_cast<std::uint32_t>(line);
        record.function = Lodestar::Text::Utf8ToWide(function);
        record.moduleName = loggerModule_;
        record.moduleVersion = loggerVersion_;
        record.group = group_;
        record.message.assign(text);
        const auto payload = EncodePayload(record);
        // A payload refused by EncodePayload, because some text exceeds 65535 bytes, drops the
        // whole message while still reporting success.
        if (!payload) return ERROR_SUCCESS;  // nothing is sent
        const auto header =
            EncodeEventHeader(level, static_cast<std::uint32_t>(payload->size()), record.processId, record.threadId);
        std::string event(reinterpret_cast<const char*>(header.data()), header.size());
        event += *payload;

        std::vector<JournalField> fields;
        // Sized for exactly the sixteen fields pushed below.
        fields.reserve(16);
        fields.push_back({"MESSAGE", Utf8(text)});
        fields.push_back({"PRIORITY", PriorityFor(level)});
        fields.push_back({"SYSLOG_IDENTIFIER", Utf8(processBaseName_)});
        fields.push_back({"CODE_FILE", Utf8(file)});
        fields.push_back({"CODE_LINE", std::to_string(line)});
        fields.push_back({"CODE_FUNC", Utf8(function)});
        fields.push_back({"LODESTAR_PROCESS_ID", std::to_string(record.processId)});
        fields.push_back({"LODESTAR_THREAD_ID", std::to_string(record.threadId)});
        fields.push_back({"LODESTAR_PROCESS_NAME", Utf8(processName_)});
        fields.push_back({"LODESTAR_MODULE", Utf8(loggerModule_)});
        fields.push_back({"LODESTAR_MODULE_VERSION", Utf8(loggerVersion_)});
        fields.push_back({"LODESTAR_GROUP", Utf8(group_)});
        fields.push_back({"LODESTAR_EVENT_LEVEL", std::to_string(EventLevelFor(level))});
        fields.push_back({"LODESTAR_PROVIDER", Utf8(Lodestar::Com::FormatGuid(properties_.providerGuid))});
        fields.push_back({"LODESTAR_EVENT_CLASS", Utf8(Lodestar::Com::FormatGuid(kEventClassGuid))});
        fields.push_back({"LODESTAR_EVENT", std::move(event)});
        journal_->Send(fields);  // a lost entry is not reported
    } catch (...) {
    }
    return ERROR_SUCCESS;
}

std::uint32_t CETWLogging::ControlCallback(std::uint32_t request, std::uint64_t session, std::uint32_t level,
                                           std::uint32_t flags) {
    if (!listener_) return ERROR_INVALID_PARAMETER;
    switch (request) {
    case kWmiEnableEvents: {
        if (session == 0) return ERROR_INVALID_PARAMETER;
        std::uint64_t none = 0;
        session_.compare_exchange_strong(none, session);  // a second session is ignored
        if (level == 0) return ERROR_INVALID_PARAMETER;
        listener_->OnConfigure(true, level, flags);
        return ERROR_SUCCESS;
    }
    case kWmiDisableEvents: {
        // Passing the current severity leaves it unchanged and only clears the enabled flag. A
        // registry Enable value read by the listener can still set the flag again.
        listener_->OnConfigure(false, severity_.load(), 0);
        std::uint64_t expected = session;
        // The session is cleared only if it is the one being disabled, so a disable for another
        // handle leaves the current session alone.
        session_.compare_exchange_strong(expected, 0);
        return ERROR_SUCCESS;
    }
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace ETWLogging
