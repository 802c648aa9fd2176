/*
 * Loads the aggregator's JSON configuration from a file or from raw bytes into a map of items
 * keyed by id. The constructor checks and reads the file and then calls Parse, which is the same
 * step FromBytes runs on a default-constructed object. Parse detects the text encoding, builds a
 * wide-character document and vets each "data" entry with CheckItem. It converts only the entries
 * that pass, and moves the finished map into `items` before setting `loaded`. Every failure logs
 * and returns early, so the object keeps an empty map and `loaded` stays false.
 */
#include "aggregator/AggregatorConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>

#include "aggregator/AggregationTypes.h"
#include "platform/com/ComRuntime.h"
#include "platform/files/FilePath.h"
#include "platform/files/KnownFolders.h"
#include "platform/files/ReadFile.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

using WideEncoding = rapidjson::UTF32<wchar_t>;
using WideDocument = rapidjson::GenericDocument<WideEncoding>;
using WideValue = rapidjson::GenericValue<WideEncoding>;

constexpr const char* kFile = "Config";
constexpr const char* kFunction = "Zentra::Analytics::CAggregator::config_t::config_t";

// Builds the string from the pointer and the stored length, so a JSON string holding an escaped
// NUL character is kept whole instead of being cut at that character.
std::wstring Text(const WideValue& value) { return std::wstring(value.GetString(), value.GetStringLength()); }

// The reason an item is refused, or null when it is well formed.
const wchar_t* CheckItem(const WideValue& item) {
    if (!item.IsObject()) return L"the item is not an object";
    // True only when the member exists and its value passes `test`. The generic lambda lets each
    // check below supply its own type predicate.
    const auto has = [&](const wchar_t* name, auto test) {
        const auto member = item.FindMember(name);
        return member != item.MemberEnd() && test(member->value);
    };
    // IsUint refuses negative numbers, fractions and anything above 2^32-1, so an id of 4294967296
    // or -1 rejects the whole item.
    if (!has(L"id", [](const WideValue& v) { return v.IsUint(); })) {
        return L"\"id\" is required (unsigned 32-bit integer)";
    }
    if (!has(L"aggregate_type", [](const WideValue& v) { return v.IsString(); })) {
        return L"\"aggregate_type\" is required (string)";
    }
    if (!has(L"history_type", [](const WideValue& v) { return v.IsString(); })) {
        return L"\"history_type\" is required (string)";
    }
    // IsInt accepts only values that fit in int32; 2147483648 is refused.
    if (!has(L"history_value", [](const WideValue& v) { return v.IsInt(); })) {
        return L"\"history_value\" is required (signed 32-bit integer)";
    }
    if (!has(L"field_name", [](const WideValue& v) { return v.IsString(); })) {
        return L"\"field_name\" is required (string)";
    }
    // Looked up directly because each of its members must also be checked. An empty object passes,
    // and the item then loads with no conditions.
    const auto conditions = item.FindMember(L"conditions");
    if (conditions == item.MemberEnd() || !conditions->value.IsObject()) {
        return L"\"conditions\" is required (object)";
    }
    for (auto it = conditions->value.MemberBegin(); it != conditions->value.MemberEnd(); ++it) {
        if (!it->value.IsString()) return L"every member of \"conditions\" must be a string";
    }
    // Parse reads the members again with operator[] and the Get calls and checks nothing itself,
    // so it depends on every test above having passed.
    return nullptr;
}

}  // namespace

std::wstring DefaultConfigPath() {
    // Starts null so that CoTaskMemFree below gets null when nothing was returned; the memory is
    // freed whether or not the call succeeded.
    wchar_t* folder = nullptr;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon, 0, nullptr, &folder)) && folder != nullptr) {
        path = folder;
    }
    CoTaskMemFree(folder);
    // When the folder cannot be resolved, the result begins with a backslash and has no folder
    // part.
    return path + L"\\Veltra\\Trellis\\DAConfig.json";
}

CAggregatorConfig::CAggregatorConfig(const std::wstring& path) {
    const std::string posix = Lodestar::Files::ToPosixPath(path);
    struct stat st {};
    // A missing file logs and returns with `items` empty and `loaded` false.
    if (::stat(posix.c_str(), &st) != 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Unable to find config file for Data Aggregator - %s",
                  path.c_str());
        return;
    }
    std::string bytes;
    // A directory is reported as EISDIR without any read attempt; otherwise the status is
    // ReadWholeFile's, and only 0 goes on to parsing.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : Lodestar::Files::ReadWholeFile(posix, bytes);
    if (error != 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to open config file {%s}, error: {%d}",
                  path.c_str(), error);
        return;
    }
    Parse(bytes);
}

CAggregatorConfig CAggregatorConfig::FromBytes(std::string_view bytes) {
    CAggregatorConfig config;
    config.Parse(bytes);
    return config;
}

void CAggregatorConfig::Parse(std::string_view bytes) {
    try {
        rapidjson::MemoryStream memory(bytes.data(), bytes.size());
        // Detects UTF-8, UTF-16 or UTF-32 and their byte order from a byte-order mark or from the
        // first bytes; the document then holds the text as wchar_t.
        rapidjson::AutoUTFInputStream<unsigned, rapidjson::MemoryStream> input(memory);
        WideDocument document;
        // Iterative: a deeply nested document cannot exhaust the stack.
        document.ParseStream<rapidjson::kParseIterativeFlag, rapidjson::AutoUTF<unsigned>>(input);
        if (document.HasParseError()) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                      L"Error parsing config file: ParseErrorCode{%d}, Offset{%d}",
                      static_cast<int>(document.GetParseError()), static_cast<int>(document.GetErrorOffset()));
            return;
        }
        // Stays null unless the root is an object whose "data" member is an array. An empty array
        // is accepted and yields zero items with `loaded` true.
        const WideValue* data = nullptr;
        if (document.IsObject()) {
            const auto member = document.FindMember(L"data");
            if (member != document.MemberEnd() && member->value.IsArray()) data = &member->value;
        }
        if (data == nullptr) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                      L"Error in config file: the root must be an object with a \"data\" array");
            return;
        }
        // Items are collected apart and moved into `items` only once the loop has finished.
        std::map<std::uint32_t, Item> loadedItems;
        std::size_t index = 0;
        for (const WideValue& entry : data->GetArray()) {
            // Incremented before the check, so the log numbers entries from 1: the first entry is
            // "item 1".
            ++index;
            if (const wchar_t* problem = CheckItem(entry)) {
                LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Skipping item %zu of \"data\": %s", index,
                          problem);
                continue;
            }
            Item item;
            // A name that ParseAggregationType does not recognise becomes AG_NONE instead of
            // refusing the item; the history type works the same way and falls back to HT_FOREVER.
            item.aggregationType = ParseAggregationType(Text(entry[L"aggregate_type"])).value_or(AG_NONE);
            item.historyType = ParseHistoryType(Text(entry[L"history_type"])).value_or(HT_FOREVER);
            item.historyValue = entry[L"history_value"].GetInt();
            item.fieldName = Text(entry[L"field_name"]);
            const WideValue& conditions = entry[L"conditions"];
            for (auto it = conditions.MemberBegin(); it != conditions.MemberEnd(); ++it) {
                // If the parser keeps a repeated condition name, the later value overwrites the
                // earlier one.
                item.conditions.insert_or_assign(Text(it->name), Text(it->value));
            }
            // A later entry with the same id replaces the earlier item as a whole.
            loadedItems.insert_or_assign(entry[L"id"].GetUint(), std::move(item));
        }
        items = std::move(loadedItems);
        loaded = true;
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"DataAggregator loaded config file with %zu items",
                  items.size());
    } catch (...) {  // out of memory
        // Any exception, such as a failed allocation, leaves the object with no items and not
        // loaded.
        items.clear();
        loaded = false;
    }
}

}  // namespace Zentra::Analytics
