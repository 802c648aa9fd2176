// DAConfig.json: items, type names, repeated ids, encodings, and the files and items refused.
#include <gtest/gtest.h>

#include "aggregator/AggregationTypes.h"
#include "aggregator/AggregatorConfig.h"
#include "platform/text/Utf.h"
#include "tests/aggregator/AggregatorTestSupport.h"

using namespace Zentra::Analytics;
using Lodestar::Testing::Config;
using Lodestar::Testing::Item;

namespace {

class ConfigTest : public Lodestar::Testing::AggregatorTest {
protected:
    // Each call reads the file again from the default path, so a test can rewrite the file and
    // load once more.
    CAggregatorConfig Load() { return CAggregatorConfig(DefaultConfigPath()); }
};

// Encodes UTF-8 text as UTF-16 bytes, two per code unit. For U+00F6, little-endian gives F6 00 and
// big-endian gives 00 F6. A character beyond U+FFFF becomes two surrogate units before the split.
// With bom, U+FEFF leads the units.
std::string Utf16(const std::string& utf8, bool bigEndian, bool bom) {
    std::u16string units = Lodestar::Text::Utf8ToUtf16(utf8);
    if (bom) units.insert(units.begin(), u'\xFEFF');
    std::string bytes;
    for (char16_t u : units) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// Encodes UTF-8 text as UTF-32 bytes, four per wide character. For big-endian the shift runs 24,
// 16, 8, 0, so the most significant byte comes first; for little-endian it runs the other way.
std::string Utf32(const std::string& utf8, bool bigEndian, bool bom) {
    std::wstring wide = Lodestar::Text::Utf8ToWide(utf8);
    if (bom) wide.insert(wide.begin(), L'\xFEFF');
    std::string bytes;
    for (wchar_t c : wide) {
        for (int i = 0; i < 4; ++i) {
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            bytes += static_cast<char>((static_cast<std::uint32_t>(c) >> shift) & 0xFF);
        }
    }
    return bytes;
}

TEST_F(ConfigTest, ReadsEveryMemberOfAnItem) {
    WriteConfig(Config({Item(7, "AG_DAILY", "HT_BYDAYS", 30, "Value", R"({"F":"X","G":"\u00e9"})")}));
    const auto config = Load();
    ASSERT_TRUE(config.loaded);
    ASSERT_EQ(config.items.size(), 1u);
    const auto& item = config.items.at(7);
    EXPECT_EQ(item.aggregationType, AG_DAILY);
    EXPECT_EQ(item.historyType, HT_BYDAYS);
    EXPECT_EQ(item.historyValue, 30);
    EXPECT_EQ(item.fieldName, L"Value");
    EXPECT_EQ(item.conditions, (std::map<std::wstring, std::wstring>{{L"F", L"X"}, {L"G", L"\u00e9"}}));
    // The log states the number of items that were loaded.
    EXPECT_EQ(Find(L"DataAggregator loaded config file with 1 items").size(), 1u);
}

TEST_F(ConfigTest, TypeNamesAreExactAndUnknownOnesFallBack) {
    struct Case {
        std::string aggregation, history;
        std::int32_t expectedAggregation, expectedHistory;
    };
    // Type names match only exactly. Lower-case, unknown and empty names still load, but fall back
    // to AG_NONE and HT_FOREVER.
    const Case cases[] = {
        {"AG_NONE", "HT_BYCOUNT", AG_NONE, HT_BYCOUNT},
        {"AG_BYSECOND", "HT_BYDAYS", AG_BYSECOND, HT_BYDAYS},
        {"AG_WEEKLY", "HT_FOREVER", AG_WEEKLY, HT_FOREVER},
        {"AG_MONTHLY", "HT_BYCOUNT", AG_MONTHLY, HT_BYCOUNT},
        {"AG_TOTAL", "HT_BYCOUNT", AG_TOTAL, HT_BYCOUNT},
        {"ag_daily", "HT_WEEKS", AG_NONE, HT_FOREVER},
        {"", "", AG_NONE, HT_FOREVER},
    };
    for (const auto& c : cases) {
        WriteConfig(Config({Item(1, c.aggregation, c.history, 3, "", R"({"a":"b"})")}));
        const auto config = Load();
        ASSERT_TRUE(config.loaded) << c.aggregation;
        EXPECT_EQ(config.items.at(1).aggregationType, c.expectedAggregation) << c.aggregation;
        EXPECT_EQ(config.items.at(1).historyType, c.expectedHistory) << c.history;
    }
}

TEST_F(ConfigTest, ALaterItemWithTheSameIdReplacesTheEarlierOne) {
    // Two entries share id 3. The later one replaces the earlier one whole, so conditions are not
    // merged: x and y are gone. The log counts 2 items from three entries.
    WriteConfig(Config({Item(3, "AG_DAILY", "HT_BYDAYS", 30, "A", R"({"x":"1","y":"2"})"),
                        Item(3, "AG_TOTAL", "HT_FOREVER", 0, "B", R"({"z":"3"})"),
                        Item(4, "AG_NONE", "HT_FOREVER", 0, "", "{}")}));
    const auto config = Load();
    ASSERT_TRUE(config.loaded);
    ASSERT_EQ(config.items.size(), 2u);
    const auto& item = config.items.at(3);
    EXPECT_EQ(item.aggregationType, AG_TOTAL);
    EXPECT_EQ(item.fieldName, L"B");
    EXPECT_EQ(item.conditions, (std::map<std::wstring, std::wstring>{{L"z", L"3"}}));
    EXPECT_TRUE(config.items.at(4).conditions.empty());  // loaded, never matches
    EXPECT_EQ(Find(L"loaded config file with 2 items").size(), 1u);
}

TEST_F(ConfigTest, AnEmptyDataArrayLoadsWithNoItems) {
    // An empty array is a valid configuration with nothing to aggregate.
    WriteConfig(R"({"data":[]})");
    const auto config = Load();
    EXPECT_TRUE(config.loaded);
    EXPECT_TRUE(config.items.empty());
}

TEST_F(ConfigTest, EveryDetectedEncodingLoadsTheSameItems) {
    // The reference condition holds ö and an emoji written as a surrogate-pair escape. Every
    // encoding of this same text must yield the same condition map and field name.
    const std::string utf8 =
        Config({Item(5, "AG_WEEKLY", "HT_BYCOUNT", 9, "Wert", R"({"Stadt":"K\u00f6ln \ud83d\ude00"})")});
    WriteConfig(utf8);
    const auto reference = Load();
    ASSERT_TRUE(reference.loaded);
    ASSERT_EQ(reference.items.at(5).conditions.at(L"Stadt"), L"K\u00f6ln \U0001F600");
    const std::pair<const char*, std::string> encodings[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8}, {"UTF-16LE with BOM", Utf16(utf8, false, true)},
        {"UTF-16LE", Utf16(utf8, false, false)},   {"UTF-16BE with BOM", Utf16(utf8, true, true)},
        {"UTF-16BE", Utf16(utf8, true, false)},    {"UTF-32LE with BOM", Utf32(utf8, false, true)},
        {"UTF-32BE", Utf32(utf8, true, false)},
    };
    for (const auto& [name, bytes] : encodings) {
        WriteConfig(bytes);
        const auto config = Load();
        ASSERT_TRUE(config.loaded) << name;
        EXPECT_EQ(config.items.size(), 1u) << name;
        EXPECT_EQ(config.items.at(5).conditions, reference.items.at(5).conditions) << name;
        EXPECT_EQ(config.items.at(5).fieldName, L"Wert") << name;
    }
}

TEST_F(ConfigTest, AMissingOrUnparsableFileLeavesTheConfigurationUnloaded) {
    // With no file, the configuration stays unloaded. One log line names DAConfig.json and comes
    // from the config_t constructor.
    auto config = Load();
    EXPECT_FALSE(config.loaded);
    ASSERT_EQ(Find(L"Unable to find config file for Data Aggregator - ").size(), 1u);
    EXPECT_NE(Find(L"Unable to find config file")[0].text.find(L"DAConfig.json"), std::wstring::npos);
    EXPECT_EQ(Find(L"Unable to find config file")[0].function, "Zentra::Analytics::CAggregator::config_t::config_t");

    // Truncated JSON leaves the configuration unloaded and keeps no items.
    WriteConfig("{\"data\": [ }");
    config = Load();
    EXPECT_FALSE(config.loaded);
    EXPECT_TRUE(config.items.empty());
    EXPECT_EQ(Find(L"Error parsing config file: ParseErrorCode{").size(), 1u);
    // rapidjson's byte offset: its encoding-detecting stream has already read the character after
    // the '}' at 11.
    EXPECT_EQ(Find(L"ParseErrorCode{3}, Offset{12}").size(), 1u);

    // A directory in place of the file makes opening fail, and the error number appears in the
    // log.
    std::filesystem::remove(ConfigFile());
    std::filesystem::create_directory(ConfigFile());
    config = Load();
    EXPECT_FALSE(config.loaded);
    EXPECT_EQ(Find(L"Failed to open config file {").size(), 1u);
    EXPECT_EQ(Find(L"error: {21}").size(), 1u);  // EISDIR
}

TEST_F(ConfigTest, ARootWithoutADataArrayIsRefused) {
    for (const char* text : {"[]", "{}", R"({"data":{}})", R"({"data":"x"})", "5"}) {
        // ClearRecords empties the log between cases, so each Find sees one case only. The cases
        // are an array root, an object without data, data as an object or a string, and a bare
        // number.
        ClearRecords();
        WriteConfig(text);
        EXPECT_FALSE(Load().loaded) << text;
        EXPECT_EQ(Find(L"the root must be an object with a \"data\" array").size(), 1u) << text;
    }
}

TEST_F(ConfigTest, DeepNestingNeitherCrashesNorLoadsItems) {
    const std::string deep(100'000, '[');
    // An item made of 100000 nested arrays parses and is skipped as malformed, leaving a loaded
    // but empty configuration. The same brackets never closed do not parse at all.
    WriteConfig(R"({"data":[)" + deep + std::string(100'000, ']') + "]}");  // one malformed item
    auto config = Load();
    EXPECT_TRUE(config.loaded);
    EXPECT_TRUE(config.items.empty());
    WriteConfig(R"({"data":[)" + deep);
    EXPECT_FALSE(Load().loaded);
}

TEST_F(ConfigTest, MalformedItemsAreSkippedAndTheOthersLoad) {
    // Each bad item goes first, before a valid item 9. It must be skipped with its own reason
    // while item 9 still loads, and items are numbered from 1 in the message. 4294967296 is one
    // past the uint32 maximum.
    const std::pair<std::string, const wchar_t*> bad[] = {
        {"5", L"the item is not an object"},
        {R"({"aggregate_type":"AG_NONE","history_type":"HT_FOREVER","history_value":0,"field_name":"","conditions":{}})",
         L"\"id\" is required"},
        {Item(1, "AG_NONE", "HT_FOREVER", 0, "", "{}").replace(6, 1, "-1"), L"\"id\" is required"},
        {R"({"id":4294967296,"aggregate_type":"AG_NONE","history_type":"HT_FOREVER","history_value":0,"field_name":"","conditions":{}})",
         L"\"id\" is required"},
        {R"({"id":1,"aggregate_type":2,"history_type":"HT_FOREVER","history_value":0,"field_name":"","conditions":{}})",
         L"\"aggregate_type\" is required"},
        {R"({"id":1,"aggregate_type":"AG_NONE","history_value":0,"field_name":"","conditions":{}})",
         L"\"history_type\" is required"},
        {R"({"id":1,"aggregate_type":"AG_NONE","history_type":"HT_FOREVER","history_value":1.5,"field_name":"","conditions":{}})",
         L"\"history_value\" is required"},
        {R"({"id":1,"aggregate_type":"AG_NONE","history_type":"HT_FOREVER","history_value":0,"field_name":null,"conditions":{}})",
         L"\"field_name\" is required"},
        {R"({"id":1,"aggregate_type":"AG_NONE","history_type":"HT_FOREVER","history_value":0,"field_name":""})",
         L"\"conditions\" is required"},
        {R"({"id":1,"aggregate_type":"AG_NONE","history_type":"HT_FOREVER","history_value":0,"field_name":"","conditions":{"a":1}})",
         L"every member of \"conditions\" must be a string"},
    };
    for (const auto& [item, reason] : bad) {
        ClearRecords();
        WriteConfig(Config({item, Item(9, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"k":"v"})")}));
        const auto config = Load();
        ASSERT_TRUE(config.loaded) << item;
        EXPECT_EQ(config.items.size(), 1u) << item;
        EXPECT_EQ(config.items.count(9), 1u) << item;
        EXPECT_EQ(Find(std::wstring(L"Skipping item 1 of \"data\": ") + reason).size(), 1u) << item;
    }
}

}  // namespace
