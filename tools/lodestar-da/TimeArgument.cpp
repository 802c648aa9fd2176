/*
 * Reads a time given on the command line. An integer, optionally after @, is taken as seconds as
 * it stands. Otherwise the text must be YYYY-MM-DD, optionally followed by a space or T and HH:MM
 * or HH:MM:SS, and is read as local time through mktime. Anything else gives nullopt.
 */
#include "tools/lodestar-da/TimeArgument.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace Lodestar::DaTool {

std::optional<std::int64_t> ParseTimeArgument(const std::string& text) {
    const std::string digits = !text.empty() && text[0] == '@' ? text.substr(1) : text;
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return seconds;

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    const char* s = text.c_str();
    // Checking used rejects short fields that %d would accept, such as 2024-5-06 with only 9
    // characters used.
    if (std::sscanf(s, "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 || used != 10) return std::nullopt;
    s += used;
    if (*s == ' ' || *s == 'T') {
        ++s;
        used = 0;
        if (std::sscanf(s, "%2d:%2d%n", &hour, &minute, &used) != 2 || used != 5) return std::nullopt;
        s += used;
        if (*s == ':') {
            used = 0;
            if (std::sscanf(s + 1, "%2d%n", &second, &used) != 1 || used != 2) return std::nullopt;
            s += 3;
        }
    }
    if (*s != '\0' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
        hour < 0 || minute < 0 || second < 0) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime decide whether daylight saving applies at that local time.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // mktime carries an impossible day into the next month: refuse it.
    if (local.tm_mday != day || local.tm_mon != month - 1) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace Lodestar::DaTool
