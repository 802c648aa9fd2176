/*
 * Checks GUID text handling: ParseGuid accepts only the braced 8-4-4-4-12 hex form, in either
 * case, and yields an empty result for anything else, while FormatGuid writes braced upper case.
 * CLSIDFromString and StringFromGUID2 apply the same rules through COM-style return codes.
 */
#include "platform/com/Guid.h"

#include <gtest/gtest.h>

using Lodestar::Com::FormatGuid;
using Lodestar::Com::ParseGuid;

TEST(Guid, ParsesEitherCaseAndFormatsBracedUpperCase) {
    const auto g = ParseGuid(L"{ff81f03f-6522-4a89-ab48-36d426c370ae}");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Data1, 0xFF81F03Fu);
    EXPECT_EQ(g->Data2, 0x6522);
    EXPECT_EQ(g->Data3, 0x4A89);
    EXPECT_EQ(g->Data4[0], 0xAB);
    EXPECT_EQ(g->Data4[7], 0xAE);
    EXPECT_EQ(FormatGuid(*g), L"{FF81F03F-6522-4A89-AB48-36D426C370AE}");
    // A well-known interface identifier checks zero-padding of each field in the formatted text.
    EXPECT_EQ(FormatGuid(IID_IDispatch), L"{00020400-0000-0000-C000-000000000046}");
}

TEST(Guid, RejectsMalformedText) {
    // Empty text, missing braces, a short last group, a stray character in place of the closing
    // brace, a non-hex digit, and a wrong separator must each be rejected.
    for (const wchar_t* text : {L"", L"FF81F03F-6522-4A89-AB48-36D426C370AE", L"{FF81F03F-6522-4A89-AB48-36D426C370A}",
                                L"{FF81F03F-6522-4A89-AB48-36D426C370AEX", L"{GF81F03F-6522-4A89-AB48-36D426C370AE}",
                                L"{FF81F03F+6522-4A89-AB48-36D426C370AE}", L"not a guid"}) {
        EXPECT_FALSE(ParseGuid(text)) << text;
    }
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(L"nope", &clsid), CO_E_CLASSSTRING);
    // A null string is refused with the same code as malformed text rather than failing
    // differently.
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(L"{00000001-0000-0000-C000-000000000046}", &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, IID_IClassFactory));
    wchar_t small[10];
    // The formatted text needs 38 characters (2 braces, 32 hex digits, 4 dashes) plus a
    // terminator, so a 10-character buffer yields 0.
    EXPECT_EQ(StringFromGUID2(clsid, small, 10), 0);
    wchar_t buf[39];
    // The return value counts the terminator: 38 + 1 = 39.
    EXPECT_EQ(StringFromGUID2(clsid, buf, 39), 39);
    EXPECT_STREQ(buf, L"{00000001-0000-0000-C000-000000000046}");
}
