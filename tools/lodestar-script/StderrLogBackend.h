// A diagnostic back end that prints every message of a chosen level and above to standard error,
// one line each: "[level] source function: text" (UTF-8). Any thread; lines never interleave.
#pragma once

#include <mutex>

#include "support/logging/LoggingIf.h"

namespace Lodestar::Tools {

class StderrLogBackend : public ETWLogging::CLoggingIf {
public:
    explicit StderrLogBackend(std::uint32_t level) : level_(ETWLogging::ClampSeverity(level)) {}

    std::uint32_t Initialize(const std::optional<std::wstring>&, void*, const std::optional<std::wstring>&) override {
        return 0;
    }
    std::uint32_t Start() override { return 0; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    std::uint32_t Write(std::string_view file, std::string_view function, int line, std::uint32_t level,
                        std::wstring_view text) override;
    bool IsEnabled(std::uint32_t level) const override { return enabled_ && level >= level_; }
    void SetSeverity(std::uint32_t level) override { level_ = ETWLogging::ClampSeverity(level); }

private:
    std::mutex mutex_;
    std::uint32_t level_;
    bool enabled_ = true;
};

}  // namespace Lodestar::Tools
