/*
 * Converts between a flat JSON object held in a wide string and a name → text map, using rapidjson
 * with a wide UTF-32 encoding. Parsing first gathers every member into a vector and writes into
 * the map only once all of them are accepted, so a refused member leaves the caller's map
 * untouched. Serialisation runs every map entry through a compact Writer as a string member.
 */
#include "transports/TLJsonParser.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

// Wide strings hold one code point per element here, so the JSON text is read as UTF-32.
using WideEncoding = rapidjson::UTF32<wchar_t>;
using WideDocument = rapidjson::GenericDocument<WideEncoding>;
using WideValue = rapidjson::GenericValue<WideEncoding>;
using WideBuffer = rapidjson::GenericStringBuffer<WideEncoding>;
using WideWriter = rapidjson::Writer<WideBuffer, WideEncoding, WideEncoding>;

// File and function names handed to every LS_LOG_AT diagnostic below.
constexpr const char* kFile = "TLJsonParser";
constexpr const char* kToMap = "Zentra::Analytics::CTLJsonParser::ConvertJsonWStringToMap";

}  // namespace

bool CTLJsonParser::ConvertJsonWStringToMap(const std::wstring& json, WStringMap& map) {
    // An empty text is refused before parsing; existing entries in `map` are never cleared, so a
    // successful parse merges into them.
    if (json.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kToMap, L"Invalid jsonString argument");
        return false;
    }
    try {
        WideDocument document;
        // Iterative: a deeply nested value cannot exhaust the stack; it is refused below like any
        // other nested value. The text ends at its first NUL.
        document.Parse<rapidjson::kParseIterativeFlag>(json.c_str());
        if (document.HasParseError()) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kToMap, L"Parse Error: %d",
                      static_cast<int>(document.GetParseError()));
            return false;
        }
        if (!document.IsObject()) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kToMap, L"The JSON text is not an object");
            return false;
        }
        std::vector<std::pair<std::wstring, std::wstring>> members;
        members.reserve(document.MemberCount());
        for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
            std::wstring name(it->name.GetString(), it->name.GetStringLength());
            const WideValue& value = it->value;
            if (value.IsString()) {
                members.emplace_back(std::move(name), std::wstring(value.GetString(), value.GetStringLength()));
            } else if (value.IsBool()) {
                members.emplace_back(std::move(name), value.GetBool() ? L"true" : L"false");
            } else if (value.IsNumber()) {
                // Numbers are printed by the Writer: 42 becomes "42", 1.50 becomes "1.5". GetSize
                // counts bytes, hence the division by sizeof(wchar_t) to get characters.
                WideBuffer buffer;
                WideWriter writer(buffer);
                value.Accept(writer);
                members.emplace_back(std::move(name),
                                     std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t)));
            } else {
                // Null, array and object values fail the whole call, not just this member.
                LS_LOG_AT(ETWLogging::kLevelError, kFile, kToMap, L"Unsupported value type %d for member %s",
                          static_cast<int>(value.GetType()), name.c_str());
                return false;
            }
        }
        // insert_or_assign lets a later duplicate name, or a member matching an existing key,
        // overwrite the earlier value.
        for (auto& [name, text] : members) map.insert_or_assign(std::move(name), std::move(text));
        return true;
    } catch (...) {  // out of memory
        return false;
    }
}

// The member order follows the unordered map's iteration, so it is unspecified; `json` is
// replaced, not appended to.
void CTLJsonParser::ConvertMapToJsonWString(const WStringMap& map, std::wstring& json) {
    WideBuffer buffer;
    WideWriter writer(buffer);
    writer.StartObject();
    for (const auto& [name, text] : map) {
        // Explicit lengths mean embedded NUL characters are written escaped instead of cutting the
        // text short.
        writer.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    }
    writer.EndObject();
    json.assign(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
}

}  // namespace Zentra::Analytics
