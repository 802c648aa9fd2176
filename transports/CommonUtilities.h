// CCommonUtilities: the record operations the senders share: translating record field names
// through a dictionary, finding a record's unique id, and reading its creation time.
//
// Stateless; any thread. Failure: diagnostics only (see each operation); nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Zentra::Analytics {

class CCommonUtilities {
public:
    using Map = std::unordered_map<std::wstring, std::wstring>;

    // 100-nanosecond units since 1970-01-01 00:00:00 UTC.
    using TimePoint = std::int64_t;

    // output := {dictionary[name]: text for every record entry whose name the dictionary knows}.
    // An empty dictionary leaves the output empty (level 4 "No dictionary available to do the
    // translation").
    static void TranslateNameValuePairs(const Map& dictionary, const Map& record, Map& output);
    // The text of the first present of "Hit.UniqueID", "UniqueId", "UniqueIdentifier" (even when
    // empty); "" with level 2 "Unable to retrieve the unique id" when none is present.
    static std::wstring GetUniqueId(const Map& record);
    // "__record.created" ("YYYY-MM-DD hh:mm:ssZ", UTC) as a time point; the current time when it
    // is absent (level 2) or cannot be parsed (level 4). Out-of-range fields carry over (month 13
    // is January of the next year).
    static TimePoint GetRecordCreatedTime(const Map& record);
    // The current system time as a time point.
    static TimePoint Now();
};

}  // namespace Zentra::Analytics
