/*
 * Formats each message as one UTF-8 line, "[level name] file function: text", and writes it to
 * standard error under mutex_, flushing each time so lines from different threads stay whole.
 */
#include "tools/lodestar-script/StderrLogBackend.h"

#include <cstdio>
#include <string>

#include "platform/text/Utf.h"

namespace Lodestar::Tools {

std::uint32_t StderrLogBackend::Write(std::string_view file, std::string_view function, int, std::uint32_t level,
                                      std::wstring_view text) {
    static const char* const kNames[] = {"", "Normal", "Warning", "Information", "Error", "Critical", "Fatal"};
    // Levels past the table get an empty name.
    const char* name = level < 7 ? kNames[level] : "";
    std::string line = "[" + std::to_string(level) + " " + name + "] " + std::string(file) + " " +
                       std::string(function) + ": " + Text::WideToUtf8(text) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 0;
}

}  // namespace Lodestar::Tools
