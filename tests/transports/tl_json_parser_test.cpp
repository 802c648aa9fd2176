/*
 * Checks the conversion between a flat JSON object and a map of wide strings, in both directions.
 * Reading turns every scalar member into text and refuses anything else without touching the map.
 * Writing produces compact, escaped text that reads back to the same map. Failures are logged at
 * level 4 under the parser's file and function name.
 */
#include <gtest/gtest.h>

#include "tests/testing/CaptureBackend.h"
#include "transports/TLJsonParser.h"

using Zentra::Analytics::CTLJsonParser;
using Zentra::Analytics::WStringMap;

class TLJsonParserTest : public Lodestar::Testing::LoggerTest {};

TEST_F(TLJsonParserTest, MembersBecomeTexts) {
    WStringMap map;
    // The repeated key a keeps its last value. 1e2 comes back as 100.0, while integers keep their
    // digits, even beyond 32 bits. The surrogate pair becomes the single code point U+1F600.
    ASSERT_TRUE(CTLJsonParser::ConvertJsonWStringToMap(
        LR"({"a":"x","n":10,"f":1.5,"e":1e2,"neg":-7,"big":12345678901234,"b":false,"t":true,"a":"y","s":"line\nbreak \u00e9\ud83d\ude00"})",
        map));
    const WStringMap expected{{L"a", L"y"},     {L"n", L"10"},   {L"f", L"1.5"},
                              {L"e", L"100.0"}, {L"neg", L"-7"}, {L"big", L"12345678901234"},
                              {L"b", L"false"}, {L"t", L"true"}, {L"s", L"line\nbreak \u00e9\U0001F600"}};
    EXPECT_EQ(map, expected);
}

TEST_F(TLJsonParserTest, AnEmptyObjectSucceedsAndExistingEntriesStay) {
    WStringMap map{{L"kept", L"1"}};
    // Reading merges into the map: existing entries stay, and whitespace around the object is
    // accepted.
    EXPECT_TRUE(CTLJsonParser::ConvertJsonWStringToMap(L"{}", map));
    EXPECT_TRUE(CTLJsonParser::ConvertJsonWStringToMap(L" {\"x\":\"2\"} ", map));
    EXPECT_EQ(map, (WStringMap{{L"kept", L"1"}, {L"x", L"2"}}));
}

TEST_F(TLJsonParserTest, RefusesWhatIsNotAFlatObjectAndLeavesTheMap) {
    struct Case {
        const wchar_t* json;
        const wchar_t* message;
    };
    // The null case shows that refusal is all or nothing: the valid member a before it is not
    // added either.
    const Case cases[] = {
        {L"", L"Invalid jsonString argument"},
        {L"{\"a\":\"x\",}", L"Parse Error: 4"},  // a trailing comma: a member name is missing
        {L"{\"a\":1} x", L"Parse Error: 2"},     // something after the root
        {L"{/*c*/}", L"Parse Error: 4"},
        {L"[1,2]", L"The JSON text is not an object"},
        {L"{\"a\":\"x\",\"n\":null}", L"Unsupported value type 0 for member n"},
        {L"{\"o\":{}}", L"Unsupported value type 3 for member o"},
        {L"{\"l\":[]}", L"Unsupported value type 4 for member l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.json)));
        ClearRecords();
        WStringMap map{{L"kept", L"1"}};
        EXPECT_FALSE(CTLJsonParser::ConvertJsonWStringToMap(c.json, map));
        EXPECT_EQ(map, (WStringMap{{L"kept", L"1"}}));
        const auto found = Find(c.message);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].level, 4u);
        EXPECT_EQ(found[0].file, "TLJsonParser");
        EXPECT_EQ(found[0].function, "Zentra::Analytics::CTLJsonParser::ConvertJsonWStringToMap");
    }
}

TEST_F(TLJsonParserTest, DeeplyNestedValuesAreRefusedWithoutExhaustingTheStack) {
    // 100,000 nested brackets are refused because the member is an array, and they log the same
    // message as a flat array would.
    const std::wstring deep = L"{\"a\":\"x\",\"l\":" + std::wstring(100'000, L'[') + std::wstring(100'000, L']') + L"}";
    WStringMap map{{L"kept", L"1"}};
    EXPECT_FALSE(CTLJsonParser::ConvertJsonWStringToMap(deep, map));
    EXPECT_EQ(map, (WStringMap{{L"kept", L"1"}}));
    EXPECT_EQ(Find(L"Unsupported value type 4 for member l").size(), 1u);
}

TEST_F(TLJsonParserTest, WritesCompactEscapedObjectsThatReadBack) {
    std::wstring json;
    CTLJsonParser::ConvertMapToJsonWString({}, json);
    EXPECT_EQ(json, L"{}");
    // Quotes, backslashes and control characters are escaped, while / and non-ASCII characters are
    // written as they are. Each call replaces the text written by the call before it.
    CTLJsonParser::ConvertMapToJsonWString({{L"k", L"a\"b\\c/d\n\t\x01\u00e9"}}, json);
    EXPECT_EQ(json, L"{\"k\":\"a\\\"b\\\\c/d\\n\\t\\u0001\u00e9\"}");

    const WStringMap original{{L"one", L"1"}, {L"two", L"line\nfeed"}, {L"three", L""}};
    CTLJsonParser::ConvertMapToJsonWString(original, json);
    // No spaces are written, and the empty value survives the round trip.
    EXPECT_EQ(json.find(L' '), std::wstring::npos);
    WStringMap back;
    ASSERT_TRUE(CTLJsonParser::ConvertJsonWStringToMap(json, back));
    EXPECT_EQ(back, original);
}
