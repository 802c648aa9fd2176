/*
 * Writes transport-log records: each LogAttempt wraps its formatting in a callback and hands it to
 * LogRecord, which takes the given helper or the process-wide one, asks it for the log stream and
 * only then formats and writes. Log checks the stream and writes one UTF-8 line. Deferring the
 * formatting means an off log costs no formatting, conversion or sender-name call.
 */
#include "transports/AnalyticsLogger.h"

#include "platform/text/Utf.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {

void CAnalyticsLogger::Log(std::shared_ptr<std::ofstream> stream, const std::wstring& text) {
    constexpr const char* kFile = "AnalyticsLogger";
    constexpr const char* kFunction = "Zentra::Analytics::CAnalyticsLogger::Log";
    // Checked in order null, not open, not good, each stopping before any write.
    if (!stream) {
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"logStream is null. Not going to log");
        return;
    }
    if (!stream->is_open()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"LogStream is not open");
        return;
    }
    if (!stream->good()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"LogStream is not good");
        return;
    }
    try {
        std::string line = Lodestar::Text::WideToUtf8(text);
        line.push_back('\n');
        stream->write(line.data(), static_cast<std::streamsize>(line.size()));
        // Flushing every record puts it in the file before the caller drops the stream.
        stream->flush();  // a failure sets the stream's bad bit
    } catch (...) {       // out of memory, or a stream set to throw
    }
}

void CAnalyticsLogger::LogAttempt(const std::shared_ptr<CAnalyticsLoggerHelper>& helper, const std::wstring& uniqueId,
                                  const std::wstring& senderName, int status, const std::wstring& data) {
    LogRecord(helper,
              [&](CAnalyticsLoggerHelper& log) { return log.FormatRecord(uniqueId, {senderName}, status, data); });
}

void CAnalyticsLogger::LogAttempt(const std::shared_ptr<CAnalyticsLoggerHelper>& helper, std::string_view uniqueId,
                                  const std::function<std::wstring()>& senderName, int status, std::string_view data) {
    // senderName() and both conversions run only inside the callback, so never while the log is
    // off.
    LogRecord(helper, [&](CAnalyticsLoggerHelper& log) {
        return log.FormatRecord(Lodestar::Text::Utf8ToWide(uniqueId), {senderName()}, status,
                                Lodestar::Text::Utf8ToWide(data));
    });
}

void CAnalyticsLogger::LogRecord(const std::shared_ptr<CAnalyticsLoggerHelper>& helper,
                                 const std::function<std::wstring(CAnalyticsLoggerHelper&)>& format) {
    // A null helper falls back to the shared Instance.
    const auto log = helper ? helper : CAnalyticsLoggerHelper::Instance();
    auto stream = log->GetStream(LogKind::TransportsLog);
    if (!stream) {
        // Calling Log with null keeps the off case's level-3 diagnostic in one place.
        Log(nullptr, {});  // the log is off
        return;
    }
    try {
        Log(std::move(stream), format(*log));
    } catch (...) {  // out of memory
    }
}

}  // namespace Zentra::Analytics
