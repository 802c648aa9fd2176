// CTLJsonParser: flat JSON objects to name → text maps and back, for the texts the script hands to
// the transports (dictionaries, settings, event records) and for the documents senders build.
//
// ConvertJsonWStringToMap parses strictly (no comments, no trailing commas, nothing after the root)
// and sets one entry per member of the root object, in document order, so a repeated name keeps
// its later value. Values become text: strings as they are (escapes resolved), true/false as
// "true"/"false", numbers as the JSON writer prints them (integers in plain decimal, other numbers
// in the shortest form that reads back to the same double, with ".0" for whole numbers). A root
// that is not an object, or a member whose value is null, an array or an object, is refused: the
// map is not changed and the result is false (with a level-4 diagnostic). ConvertMapToJsonWString
// writes a map as one compact object of string members (quotation mark, reverse solidus and
// control characters escaped; everything else, solidus included, as it is).
//
// Stateless; any thread. Failure: false and a level-4 diagnostic ("Invalid jsonString argument",
// "Parse Error: %d" with the parser's error code, or the refusal above); nothing throws.
#pragma once

#include <string>
#include <unordered_map>

namespace Zentra::Analytics {

using WStringMap = std::unordered_map<std::wstring, std::wstring>;

class CTLJsonParser {
public:
    static bool ConvertJsonWStringToMap(const std::wstring& json, WStringMap& map);
    static void ConvertMapToJsonWString(const WStringMap& map, std::wstring& json);
};

}  // namespace Zentra::Analytics
