// Test support: a diagnostic back end that records every message, and a fixture that installs it
// as the process-wide logger's back end for the length of one test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/logging/DiagnosticLogger.h"

namespace Lodestar::Testing {

struct LogRecord {
    std::uint32_t level;
    std::string file;
    std::string function;
    int line;
    std::wstring text;
};

// Shared record store; the back end writes into it from any thread.
struct LogSink {
    std::mutex mutex;
    std::vector<LogRecord> records;
    std::uint32_t severity = 1;
    std::uint32_t startResult = 0;
};

class CaptureBackend : public ETWLogging::CLoggingIf {
public:
    explicit CaptureBackend(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}
    std::uint32_t Initialize(const std::optional<std::wstring>&, void*, const std::optional<std::wstring>&) override {
        return 0;
    }
    std::uint32_t Start() override { return sink_->startResult; }
    void SetEnabled(bool) override {}
    std::uint32_t Write(std::string_view file, std::string_view function, int line, std::uint32_t level,
                        std::wstring_view text) override;
    bool IsEnabled(std::uint32_t level) const override { return level >= sink_->severity; }
    void SetSeverity(std::uint32_t level) override { sink_->severity = ETWLogging::ClampSeverity(level); }

private:
    std::shared_ptr<LogSink> sink_;
};

// Installs a capturing logger (severity 1: everything) and removes it afterwards.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<LogRecord> Records();
    // Records whose text contains `fragment`.
    std::vector<LogRecord> Find(std::wstring_view fragment);
    void ClearRecords();

    std::shared_ptr<LogSink> sink_ = std::make_shared<LogSink>();
};

}  // namespace Lodestar::Testing
