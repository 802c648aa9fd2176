/*
 * Records every diagnostic message in memory so a test can check what was logged. SetUp destroys
 * any existing logger, installs a factory that builds CaptureBackends sharing the fixture's
 * LogSink, and calls Get so the logger is created at once. TearDown destroys it and removes the
 * factory. Every read or write of the records holds the sink's mutex.
 */
#include "tests/testing/CaptureBackend.h"

namespace Lodestar::Testing {

std::uint32_t CaptureBackend::Write(std::string_view file, std::string_view function, int line, std::uint32_t level,
                                    std::wstring_view text) {
    std::lock_guard lock(sink_->mutex);
    sink_->records.push_back({level, std::string(file), std::string(function), line, std::wstring(text)});
    return 0;
}

void LoggerTest::SetUp() {
    Zentra::CDiagnosticLogger::Destroy();
    auto sink = sink_;
    Zentra::CDiagnosticLogger::SetBackendFactory(
        [sink](const Zentra::LoggerIdentity&) { return std::make_unique<CaptureBackend>(sink); });
    Zentra::CDiagnosticLogger::Get();
}

void LoggerTest::TearDown() {
    Zentra::CDiagnosticLogger::Destroy();
    Zentra::CDiagnosticLogger::SetBackendFactory(nullptr);
}

std::vector<LogRecord> LoggerTest::Records() {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
}

std::vector<LogRecord> LoggerTest::Find(std::wstring_view fragment) {
    std::vector<LogRecord> out;
    // Find scans the copy Records returns, so the lock is not held during the search.
    for (auto& r : Records())
        if (r.text.find(fragment) != std::wstring::npos) out.push_back(r);
    return out;
}

void LoggerTest::ClearRecords() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
}

}  // namespace Lodestar::Testing
