// Text-to-number and text-to-boolean conversions shared by the updater's elements, preconditions
// and commands. Pure functions; any thread; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace NBoot::NXmlUpdater {

// The whole text is a base-10 integer as the standard wide string-to-long conversion reads it
// (leading white space and a sign allowed), nothing follows it, and it fits 32 signed bits.
std::optional<std::int32_t> TryParseInt32(std::wstring_view text);

// Leading white space, an optional sign and the longest run of digits; what follows is ignored.
enum class Int64Parse { Ok, NoDigits, OutOfRange };
Int64Parse ParseInt64Prefix(std::wstring_view text, std::int64_t& value);

// Exactly "TRUE" is true and exactly "FALSE" false; anything else fails with the updater-log
// message "Unable to convert string %s to bool".
bool TryParseBool(std::wstring_view text, bool& value);

// ASCII lower case (other characters unchanged).
std::wstring AsciiLower(std::wstring_view text);

}  // namespace NBoot::NXmlUpdater
