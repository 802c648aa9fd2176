// CAggregatorConfig (CAggregator::config_t): the aggregator's configuration, read once from
// "DAConfig.json" when it is constructed and read-only afterwards.
//
// The file is JSON in UTF-8, UTF-16 or UTF-32 (either byte order, with or without a byte-order
// mark; the encoding is detected from the first four bytes). Its root object has a "data" array of
// items, each with "id" (unsigned 32-bit integer), "aggregate_type" (an AG_ name; any other text is
// AG_NONE), "history_type" (an HT_ name; any other text is HT_FOREVER), "history_value" (signed
// 32-bit integer), "field_name" (string) and "conditions" (an object of string members). A later
// item with an id already present replaces the earlier one as a whole.
//
// Refusals: a file that is missing, unreadable or not JSON, or whose root is not an object with a
// "data" array, leaves `loaded` false. An item that is not an object, lacks a member or has one of
// the wrong JSON type (conditions included) is skipped with a level-4 diagnostic; the other items
// load.
//
// Owned by its aggregator; immutable after construction, so any thread may read it. Diagnostics
// use file "Config"; nothing throws.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Zentra::Analytics {

class CAggregatorConfig {
public:
    struct Item {
        std::int32_t aggregationType = 0;
        std::int32_t historyType = 0;
        std::int32_t historyValue = 0;
        std::wstring fieldName;
        std::map<std::wstring, std::wstring> conditions;
    };

    // Reads the file at `path` (Windows-style path text is accepted).
    explicit CAggregatorConfig(const std::wstring& path);
    // Parses the bytes of a configuration file (what the constructor does once it has read them).
    static CAggregatorConfig FromBytes(std::string_view bytes);

    // Ascending id: the order in which items are matched.
    std::map<std::uint32_t, Item> items;
    // True only after a successful parse.
    bool loaded = false;

private:
    CAggregatorConfig() = default;
    void Parse(std::string_view bytes);
};

// "$(FOLDERID_ProgramFilesCommon)\Veltra\Trellis\DAConfig.json" with the folder resolved (an empty
// folder part when it cannot be).
std::wstring DefaultConfigPath();

}  // namespace Zentra::Analytics
