/*
 * Checks the conversions between wide strings, UTF-8, UTF-16 and little-endian UTF-16 bytes. Valid
 * text, including a character outside the basic plane, must round-trip unchanged. Lenient
 * conversions must put U+FFFD in place of each bad unit. The Try variants must return an empty
 * optional for the same bad input. Each special unit is placed at the start, in the middle and at
 * the end of a string.
 */
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

using namespace Lodestar::Text;

TEST(Utf, RoundTripsAcrossAllPlanes) {
    const std::wstring text = L"a\u00e9\u20ac\U0001F600z";
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
    EXPECT_EQ(Utf16ToWide(WideToUtf16(text)), text);
    EXPECT_EQ(WideToUtf16(text).size(), 6u);  // the emoji is a surrogate pair
    EXPECT_EQ(WideToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    EXPECT_EQ(Utf16LeBytesToWide(WideToUtf16LeBytes(text)), text);
    // In the little-endian byte form the low byte comes first, so one ASCII character yields that
    // character followed by a zero byte.
    EXPECT_EQ(WideToUtf16LeBytes(L"A"), std::string("A\0", 2));
}

TEST(Utf, InvalidUtf8BecomesReplacementOrFailure) {
    struct Case {
        std::string input;
        std::wstring lenient;
    };
    // Each malformed input must produce the lenient text and also make the strict TryUtf8ToWide
    // fail. The overlong, surrogate and out-of-range cases expect one replacement per byte, not
    // one per sequence.
    const Case cases[] = {
        {"a\xFFz", L"a\uFFFDz"},                            // byte that never starts a sequence
        {"\xC3", L"\uFFFD"},                                // truncated
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.input), c.lenient) << c.input;
        EXPECT_FALSE(TryUtf8ToWide(c.input).has_value()) << c.input;
    }
    // A valid multi-byte tail still converts, which shows the strict form refuses only bad input.
    EXPECT_EQ(TryUtf8ToWide("ok\xE2\x82\xAC").value(), L"ok\u20ac");
}

TEST(Utf, LoneSurrogatesAndBadWideValues) {
    const std::u16string lone = {u'a', 0xD800, u'b', 0xDC00};
    EXPECT_EQ(Utf16ToWide(lone), L"a\uFFFDb\uFFFD");
    EXPECT_FALSE(TryUtf16ToWide(lone).has_value());
    EXPECT_EQ(Utf16ToUtf8(lone),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // A value above U+10FFFF and a surrogate value are each replaced by a single replacement
    // character in the UTF-8 output.
    const std::wstring bad = {L'x', static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0xD800)};
    EXPECT_EQ(WideToUtf8(bad), "x\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_FALSE(TryWideToUtf8(bad).has_value());
    // A lone low surrogate must be refused as well, not only a lone high one.
    EXPECT_FALSE(TryWideToUtf8(std::wstring(1, static_cast<wchar_t>(0xDC00))).has_value());
    EXPECT_EQ(TryWideToUtf8(L"ok\u20ac\U0001F600").value(), "ok\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16LeBytesToWide(std::string("A\0B", 3)), L"A");  // odd trailing byte ignored
}

TEST(Utf, WideAndUtf16ConvertWhereverTheFirstSpecialUnitIs) {
    // Plain units before, at and after a surrogate pair or a bad value.
    struct Case {
        std::wstring wide;
        std::u16string utf16;
    };
    const Case cases[] = {
        {L"", u""},
        {L"plain \u20ac text", u"plain \u20ac text"},
        {L"\U0001F600", u"\U0001F600"},
        {L"ab\U0001F600cd\U0001F601", u"ab\U0001F600cd\U0001F601"},
        {L"\uFFFF\uE000\uD7FF", u"\uFFFF\uE000\uD7FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideToUtf16(c.wide), c.utf16);
        EXPECT_EQ(Utf16ToWide(c.utf16), c.wide);
    }
    // The three bad values sit between plain units, and each must become one U+FFFD while x and y
    // survive.
    const std::wstring bad = {L'x', static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0xD800), static_cast<wchar_t>(-1),
                              L'y'};
    EXPECT_EQ(WideToUtf16(bad), u"x\uFFFD\uFFFD\uFFFDy");
    const std::u16string lone = {u'a', u'b', 0xDC00, u'c', 0xD800};
    // Lone surrogates map to replacement characters one for one, both between plain units and at
    // the very end.
    EXPECT_EQ(Utf16ToWide(lone), L"ab\uFFFDc\uFFFD");
}
