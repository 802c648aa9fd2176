/*
 * Implements the record helpers the senders share: translating record field names through a
 * dictionary, finding a record's unique id by trying three field names in turn, and turning the
 * "__record.created" stamp into 100-nanosecond ticks since the Unix epoch. Every helper is static
 * and reads only its arguments, and each logs a diagnostic rather than throwing when input is
 * missing.
 */
#include "transports/CommonUtilities.h"

#include <chrono>
#include <ctime>
#include <cwchar>

#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "CommonUtilities";

}  // namespace

CCommonUtilities::TimePoint CCommonUtilities::Now() {
    // duration_cast truncates toward zero, so any precision of system_clock below 100 ns is
    // dropped rather than rounded.
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void CCommonUtilities::TranslateNameValuePairs(const Map& dictionary, const Map& record, Map& output) {
    // The output is cleared before the dictionary check, so an empty dictionary also leaves it
    // empty. When two record names translate to the same name, insert_or_assign keeps whichever
    // the unordered_map happens to visit last.
    output.clear();
    if (dictionary.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CCommonUtilities::TranslateNameValuePairs",
                  L"No dictionary available to do the translation");
        return;
    }
    for (const auto& [name, text] : record) {
        const auto it = dictionary.find(name);
        if (it != dictionary.end()) output.insert_or_assign(it->second, text);
    }
}

std::wstring CCommonUtilities::GetUniqueId(const Map& record) {
    // The order is the precedence: a record holding both "Hit.UniqueID" and "UniqueId" yields the
    // first.
    for (const wchar_t* name : {L"Hit.UniqueID", L"UniqueId", L"UniqueIdentifier"}) {
        const auto it = record.find(name);
        if (it != record.end()) return it->second;
    }
    LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::Analytics::CCommonUtilities::GetUniqueId",
              L"Unable to retrieve the unique id");
    return {};
}

CCommonUtilities::TimePoint CCommonUtilities::GetRecordCreatedTime(const Map& record) {
    constexpr const char* kFunction = "Zentra::Analytics::CCommonUtilities::GetRecordCreatedTime";
    const auto it = record.find(L"__record.created");
    if (it == record.end()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction, L"Could not find __record.created. Using current time");
        return Now();
    }
    std::tm parts{};
    // The return value counts conversions only, so a stamp without the trailing 'Z' still yields
    // 6. A shorter stamp such as "2024-03-05" yields 3 and falls back to the current time.
    const int converted = std::swscanf(it->second.c_str(), L"%4d-%2d-%2d %2d:%2d:%2dZ", &parts.tm_year, &parts.tm_mon,
                                       &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec);
    if (converted != 6) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Could not parse __record.created. Using current time");
        return Now();
    }
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so
    // "2024-03-05 07:08:09Z" gives 1709622489 seconds, or 17096224890000000 ticks.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t seconds = timegm(&parts);
    return static_cast<TimePoint>(seconds) * 10000000;
}

}  // namespace Zentra::Analytics
