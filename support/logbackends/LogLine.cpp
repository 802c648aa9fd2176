/*
 * Builds one line of the file back end: a 12-hour time stamp, the level name in parentheses, the
 * fields whose option bits are set, then the message with a line ending. Column gives each
 * variable field a fixed width so the fields line up from line to line.
 */
#include "support/logbackends/LogLine.h"

#include "support/logging/LogLevel.h"
#include "support/logging/WideFormat.h"

namespace ETWLogging {
namespace {

// `text` cut to `width` characters and right-aligned in `width`.
std::wstring Column(std::wstring_view text, std::size_t width) {
    // Keeps the first `width` characters, so `width - text.size()` below cannot underflow.
    // Example: "ab" in width 4 gives "  ab"; "abcdef" gives "abcd".
    text = text.substr(0, width);
    std::wstring out(width - text.size(), L' ');
    out += text;
    return out;
}

std::wstring WithoutFolders(std::wstring_view path) {
    const std::size_t slash = path.find_last_of(L"/\\");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::wstring FormatTimeStamp(const std::tm& t) {
    // Example: tm_hour 0 gives 12 AM, 12 gives 12 PM (0 after %, not below 12), 13 gives 1 PM.
    int hour = t.tm_hour % 12;
    if (hour == 0) hour = 12;
    return Lodestar::Logging::FormatWide(L"%02d/%02d/%d %02d:%02d:%02d %s$", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                                         hour, t.tm_min, t.tm_sec, t.tm_hour < 12 ? L"AM" : L"PM");
}

std::optional<std::wstring> ComposeLine(const std::wstring& timeStamp, std::uint32_t level, std::uint32_t options,
                                        const LineFields& f, std::wstring_view message) {
    // LevelName has no name for an unknown level, so no line is built and the caller drops the
    // message.
    const wchar_t* name = LevelName(level);
    if (name == nullptr) return std::nullopt;
    std::wstring line = timeStamp;
    line += L" -- (";
    line += name;
    line += L")$";
    if (options & kOptionApplication) line += L" [" + Column(f.application, 15) + L"]$";
    if (options & kOptionProcessThread)
        line += Lodestar::Logging::FormatWide(L" [PID:%5d TID:%5d]$", f.processId, f.threadId);
    if (options & kOptionSource)
        line += L" [" + Column(WithoutFolders(f.file), 20) + Lodestar::Logging::FormatWide(L":%5d]$", f.line);
    if (options & kOptionFunction) line += L" [" + Column(f.function, 40) + L"()]$";
    line += L' ';
    line += message;
    // Example: "done" gains "\r\n", "done\n" is kept as it is, and an empty message still gets
    // "\r\n".
    if (message.empty() || message.back() != L'\n') line += L"\r\n";
    return line;
}

}  // namespace ETWLogging
