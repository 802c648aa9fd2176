// The lines of the file back end.
//
//   <time stamp> -- (<level name>)$[ <fields>] <message>\r\n
//
// Time stamp: local time as "MM/DD/YYYY hh:mm:ss AM$" on a 12-hour clock (0 h is 12 AM, 12 h is
// 12 PM). Fields, each preceded by a space and written when its option bit is set, in this order:
// 0x10 "[<application>]$" (cut to 15 characters, right-aligned in 15), 0x04
// "[PID:%5d TID:%5d]$", 0x08 "[<file>:%5d]$" (the file name without folders cut to 20 characters,
// right-aligned in 20, and the line), 0x20 "[<function>()]$" (cut to 40, right-aligned in 40).
// "\r\n" ends the line unless the message already ends with a line feed.
//
// Pure functions; any thread; nothing throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace ETWLogging {

inline constexpr std::uint32_t kOptionDebugger = 0x01;
inline constexpr std::uint32_t kOptionProcessThread = 0x04;
inline constexpr std::uint32_t kOptionSource = 0x08;
inline constexpr std::uint32_t kOptionApplication = 0x10;
inline constexpr std::uint32_t kOptionFunction = 0x20;

std::wstring FormatTimeStamp(const std::tm& local);

struct LineFields {
    std::wstring application;
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::wstring file;
    int line = 0;
    std::wstring function;
};

// nullopt for a level outside 1..6.
std::optional<std::wstring> ComposeLine(const std::wstring& timeStamp, std::uint32_t level, std::uint32_t options,
                                        const LineFields& fields, std::wstring_view message);

}  // namespace ETWLogging
