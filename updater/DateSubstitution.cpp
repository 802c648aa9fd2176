/*
 * Turns a DATE argument into a calendar date and formats it. The argument is split at '@' and '|',
 * and the date comes from the clock, from epoch seconds or from fields at fixed positions. The
 * result goes out as seconds since 1970 or through wcsftime. LocalDateTime pairs a std::tm with a
 * flag, and a path that cannot build a real date leaves the flag false, so formatting answers
 * "Invalid DateTime". Both formats are lower-cased before use, so markers match in any case, and
 * parse failures are logged and answered with kUnknownValue.
 */
#include "updater/DateSubstitution.h"

#include <ctime>
#include <cwchar>
#include <vector>

#include "updater/CalendarDate.h"
#include "updater/Conversions.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {
namespace {

constexpr int kErrorInvalidParameter = 87;  // ERROR_INVALID_PARAMETER

// A local date and time, or an invalid one.
struct LocalDateTime {
    std::tm parts{};
    bool valid = false;
};

// The number as the C library's wide text-to-integer conversion reads it: 0 when there is none.
long long LeadingNumber(const std::wstring& text) {
    // Any parse failure, whether no digits or out of range, reads as 0, so callers cannot tell "0"
    // from "abc".
    std::int64_t value = 0;
    return ParseInt64Prefix(text, value) == Int64Parse::Ok ? value : 0;
}

// The `length` characters at `position` (fewer, or none, near the end).
std::wstring Field(const std::wstring& text, std::size_t position, std::size_t length) {
    // A position past the end gives an empty field, which LeadingNumber then reads as 0; for
    // example, text "2024" with "mm" at 4 gives month 0.
    return position < text.size() ? text.substr(position, length) : std::wstring();
}

LocalDateTime Now(int dayOffset) {
    LocalDateTime result;
    const std::time_t now = std::time(nullptr);
    // A failed local-time conversion leaves the result invalid.
    if (localtime_r(&now, &result.parts) == nullptr) return result;
    if (dayOffset != 0) {
        result.parts.tm_mday += dayOffset;
        // A tm_isdst of -1 lets mktime decide daylight saving for the shifted day, so the 31st
        // plus one day becomes the first of the next month.
        result.parts.tm_isdst = -1;
        std::mktime(&result.parts);  // normalises the day into the next or previous month or year
    }
    result.valid = true;
    return result;
}

// Only the first occurrence is replaced; a second "dd" in a pattern stays as written.
void ReplaceFirst(std::wstring& text, const std::wstring& what, const std::wstring& with) {
    if (const std::size_t at = text.find(what); at != std::wstring::npos) text.replace(at, what.size(), with);
}

std::wstring Format(const LocalDateTime& date, std::wstring pattern) {
    if (!date.valid) return L"Invalid DateTime";
    if (pattern.empty()) return L"";
    // A result longer than the buffer gives 0; grow a few times, then give up with an empty text.
    for (std::size_t size = 256; size <= 65536; size *= 4) {
        std::vector<wchar_t> buffer(size);
        const std::size_t written = std::wcsftime(buffer.data(), buffer.size(), pattern.c_str(), &date.parts);
        if (written != 0) return std::wstring(buffer.data(), written);
    }
    return L"";
}

}  // namespace

std::wstring CDateSubstitution::Substitute(const std::wstring& argument, CSubstitutionManager*) {
    const std::size_t at = argument.find(L'@');
    const std::size_t bar = argument.find(L'|');
    // Trace "TODAY|yyyy-mm-dd": '@' is absent and '|' is at 5, so the date is "TODAY", the input
    // format is empty and the output format is "yyyy-mm-dd". With '@', the input format runs to
    // the '|' when one follows it, and otherwise to the end.
    const std::wstring dateText = argument.substr(0, at != std::wstring::npos ? at : bar);
    std::wstring inputFormat;
    if (at != std::wstring::npos)
        inputFormat =
            argument.substr(at + 1, bar != std::wstring::npos && bar > at ? bar - at - 1 : std::wstring::npos);
    std::wstring outputFormat = bar != std::wstring::npos ? argument.substr(bar + 1) : std::wstring();
    inputFormat = AsciiLower(inputFormat);
    outputFormat = AsciiLower(outputFormat);

    LocalDateTime date;
    if (dateText == L"TODAY" || dateText == L"TOMORROW" || dateText == L"YESTERDAY") {
        // The three keywords must match exactly in upper case, and they take precedence over any
        // input format.
        date = Now(dateText == L"TOMORROW" ? 1 : dateText == L"YESTERDAY" ? -1 : 0);
    } else if (inputFormat == L"epoch") {
        const long long seconds = LeadingNumber(dateText);
        const std::time_t when = static_cast<std::time_t>(seconds);
        // Zero seconds fails, and so does any text with no leading number, since it reads as 0.
        if (seconds == 0 || localtime_r(&when, &date.parts) == nullptr) {
            UPD_LOG(kUpdaterLevelFailure, L"failed to convert epoch date: %s", dateText);
            return kUnknownValue;
        }
        date.valid = IsRealDate(date.parts.tm_year + 1900, date.parts.tm_mon + 1, date.parts.tm_mday);
    } else {
        // "yyyy" is preferred; only when it is absent is "yy" taken, giving a two-character year
        // field.
        std::size_t yearAt = inputFormat.find(L"yyyy");
        std::size_t yearLength = 4;
        if (yearAt == std::wstring::npos) {
            yearAt = inputFormat.find(L"yy");
            yearLength = 2;
        }
        if (yearAt == std::wstring::npos) {
            UPD_LOG(kUpdaterLevelFailure, L"failed to parse year: %s", dateText);
            return kUnknownValue;
        }
        const std::size_t monthAt = inputFormat.find(L"mm");
        if (monthAt == std::wstring::npos) {
            UPD_LOG(kUpdaterLevelFailure, L"failed to parse month: %s", dateText);
            return kUnknownValue;
        }
        const std::size_t dayAt = inputFormat.find(L"dd");
        if (dayAt == std::wstring::npos) {
            UPD_LOG(kUpdaterLevelFailure, L"failed to parse day: %s", dateText);
            return kUnknownValue;
        }
        const std::wstring yearText = Field(dateText, yearAt, yearLength);
        const std::wstring monthText = Field(dateText, monthAt, 2);
        const std::wstring dayText = Field(dateText, dayAt, 2);
        long long year = LeadingNumber(yearText);
        const long long month = LeadingNumber(monthText);
        const long long day = LeadingNumber(dayText);
        if (year == -1 || month == -1 || day == -1) {
            UPD_LOG(kUpdaterLevelFailure, L"failed to convert date element(s) to int: year = %s, month = %s, day = %s",
                    yearText, monthText, dayText);
            return kUnknownValue;
        }
        // Two-digit years are widened, so 85 becomes 1985 and 7 becomes 2007. A year field that
        // read as 0 becomes 2000, and years of 100 and up pass unchanged.
        if (year >= 70 && year <= 99) {
            year += 1900;
        } else if (year >= 0 && year <= 69) {
            year += 2000;
        }
        date.valid = IsRealDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
        if (date.valid) {
            date.parts.tm_year = static_cast<int>(year) - 1900;
            date.parts.tm_mon = static_cast<int>(month) - 1;
            date.parts.tm_mday = static_cast<int>(day);
            date.parts.tm_isdst = -1;
            // mktime works on a copy so that the fields stay exactly as read; only the weekday,
            // the day of the year and the daylight-saving flag are taken from it for the
            // formatter.
            std::tm normalised = date.parts;
            std::mktime(&normalised);  // fills the weekday and the daylight-saving flag
            date.parts.tm_wday = normalised.tm_wday;
            date.parts.tm_yday = normalised.tm_yday;
            date.parts.tm_isdst = normalised.tm_isdst;
        }
    }

    // With no output format, the date is formatted as year-month-day.
    if (outputFormat.empty()) return Format(date, L"%Y-%m-%d");
    if (outputFormat == L"epoch") {
        if (!date.valid) {
            UPD_LOG(kUpdaterLevelFailure, L"GetAsSystemTime failed: %d", kErrorInvalidParameter);
            return kUnknownValue;
        }
        // tm_year counts from 1900, so a negative value is a year before 1900 and answers "0";
        // values 0 to 69 are the years 1900 to 1969 and fail.
        if (date.parts.tm_year < 0) return L"0";  // before 1900
        if (date.parts.tm_year < 70) {
            UPD_LOG(kUpdaterLevelFailure, L"No epoch seconds for a date before 1970: %s", dateText);
            return kUnknownValue;
        }
        std::tm local = date.parts;
        local.tm_isdst = -1;
        // The fields are read as local time, so the seconds depend on the machine's time zone, and
        // a parsed date gives its local midnight.
        const std::time_t seconds = std::mktime(&local);
        return std::to_wstring(static_cast<long long>(seconds));
    }
    std::wstring pattern = outputFormat;
    // "yyyy" is replaced before "yy" so that a four-letter marker is not read as two-digit years;
    // for example, "dd/mm/yyyy" becomes "%d/%m/%Y". Other '%' sequences in the lower-cased pattern
    // reach wcsftime unchanged.
    ReplaceFirst(pattern, L"yyyy", L"%Y");
    ReplaceFirst(pattern, L"yy", L"%y");
    ReplaceFirst(pattern, L"mm", L"%m");
    ReplaceFirst(pattern, L"dd", L"%d");
    return Format(date, pattern);
}

}  // namespace NBoot::NXmlUpdater
