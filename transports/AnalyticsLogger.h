// CAnalyticsLogger: writes one transport-log record (CAnalyticsLoggerHelper) to its stream as a
// UTF-8 line, flushed.
//
// The stream comes from CAnalyticsLoggerHelper::GetStream; passing it in by value means the file
// closes when the caller lets go of it, right after the call. Any thread (one stream per call).
// Failure: reported by diagnostics only — a null stream (the log is off) at level 3, a stream that
// is not open or not good at level 4; a failed flush leaves the stream bad. Nothing throws.
//
// LogAttempt is what a sender does for each delivery attempt: format the record of one sender
// with `helper` (null: the process's helper), open the log and write the record.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "transports/AnalyticsLoggerHelper.h"

namespace Zentra::Analytics {

class CAnalyticsLogger {
public:
    static void Log(std::shared_ptr<std::ofstream> stream, const std::wstring& text);
    static void LogAttempt(const std::shared_ptr<CAnalyticsLoggerHelper>& helper, const std::wstring& uniqueId,
                           const std::wstring& senderName, int status, const std::wstring& data);
    // The same for a UTF-8 id and data; nothing is converted (nor the name asked for) while the log
    // is off.
    static void LogAttempt(const std::shared_ptr<CAnalyticsLoggerHelper>& helper, std::string_view uniqueId,
                           const std::function<std::wstring()>& senderName, int status, std::string_view data);

private:
    // Opens the log and writes the record `format` makes, only while the log is on.
    static void LogRecord(const std::shared_ptr<CAnalyticsLoggerHelper>& helper,
                          const std::function<std::wstring(CAnalyticsLoggerHelper&)>& format);
};

}  // namespace Zentra::Analytics
