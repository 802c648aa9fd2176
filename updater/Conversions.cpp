/*
 * Parses integers and booleans from update-file text and lowercases ASCII letters. One reader
 * handles white space, sign and digits and reports overflow. TryParseInt32 needs the whole text to
 * be the number, while ParseInt64Prefix accepts a leading number followed by anything.
 */
#include "updater/Conversions.h"

#include <cwctype>
#include <limits>

#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {
namespace {

// Reads [white space][sign]digits from `text`; `end` is where the digits stopped.
Int64Parse ReadInteger(std::wstring_view text, std::int64_t& value, std::size_t& end) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    const std::size_t digitsStart = i;
    // Accumulate as a negative number so that the minimum value fits.
    std::int64_t accumulated = 0;
    bool overflow = false;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const int digit = static_cast<int>(text[i] - L'0');
        // This tests whether accumulated * 10 - digit would fall below the minimum. Digits after
        // an overflow are still scanned, so end lands after the last digit. For example,
        // "9223372036854775808" reaches the minimum exactly: OutOfRange without a sign, Ok with
        // '-'.
        if (accumulated < (kMin + digit) / 10) {
            overflow = true;
        } else {
            accumulated = accumulated * 10 - digit;
        }
    }
    end = i;
    // A bare sign or an empty text counts as no digits.
    if (i == digitsStart) return Int64Parse::NoDigits;
    if (overflow || (!negative && accumulated == kMin)) return Int64Parse::OutOfRange;
    value = negative ? accumulated : -accumulated;
    return Int64Parse::Ok;
}

}  // namespace

std::optional<std::int32_t> TryParseInt32(std::wstring_view text) {
    std::int64_t value = 0;
    std::size_t end = 0;
    // Leading white space is allowed, but any trailing text fails. For example, " 12" parses and
    // "12 " does not; "3000000000" reads as int64 but is outside int32.
    if (ReadInteger(text, value, end) != Int64Parse::Ok || end != text.size()) return std::nullopt;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

Int64Parse ParseInt64Prefix(std::wstring_view text, std::int64_t& value) {
    std::size_t end = 0;
    // Text after the digits is ignored: "25%" gives 25 with Ok.
    return ReadInteger(text, value, end);
}

bool TryParseBool(std::wstring_view text, bool& value) {
    // The match is case-sensitive: "true" is refused and logged.
    if (text == L"TRUE") {
        value = true;
        return true;
    }
    if (text == L"FALSE") {
        value = false;
        return true;
    }
    UPD_LOG(kUpdaterLevelFailure, L"Unable to convert string %s to bool", std::wstring(text));
    return false;
}

std::wstring AsciiLower(std::wstring_view text) {
    std::wstring lower(text);
    // Only A to Z change; every other character is kept as it is.
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return lower;
}

}  // namespace NBoot::NXmlUpdater
