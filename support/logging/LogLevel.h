// Diagnostic levels and their names as written into log lines.
#pragma once

#include <cstdint>

namespace ETWLogging {

enum LogLevel : std::uint32_t {
    kLevelNormal = 1,       // tracing
    kLevelWarning = 2,      // recoverable problems
    kLevelInformation = 3,  // progress
    kLevelError = 4,        // failures, bad script arguments included
    kLevelCritical = 5,
    kLevelInformation6 = 6,
};

inline constexpr std::uint32_t kDefaultSeverity = 3;

// "Normal", "Warning", "Information", "Error", "Critical", "Information"; null outside 1..6.
inline const wchar_t* LevelName(std::uint32_t level) {
    static constexpr const wchar_t* kNames[] = {L"Normal", L"Warning",  L"Information",
                                                L"Error",  L"Critical", L"Information"};
    return level >= 1 && level <= 6 ? kNames[level - 1] : nullptr;
}

}  // namespace ETWLogging
