/*
 * Checks the BSTR functions: the byte-count prefix before the characters, embedded NULs and the
 * terminating NUL, null input, and reallocation.
 */
#include "platform/com/Bstr.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

TEST(Bstr, LengthPrefixAndEmbeddedNuls) {
    const wchar_t text[] = {L'a', L'b', L'\0', L'c', L'd'};
    BSTR b = SysAllocStringLen(text, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 5 * sizeof(wchar_t));
    EXPECT_EQ(b[5], L'\0');
    std::uint32_t prefix;
    // The prefix is the 4 bytes just before the pointer and counts bytes, not characters: 5
    // characters give 5 * sizeof(wchar_t).
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 5 * sizeof(wchar_t));
    BSTR copy = SysAllocString(b);  // stops at the first NUL
    EXPECT_EQ(SysStringLen(copy), 2u);
    SysFreeString(copy);
    SysFreeString(b);
}

TEST(Bstr, NullsAndReallocation) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // A null source with length 3 still allocates three characters, and the first reads as NUL.
    BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(zeros[0], L'\0');
    EXPECT_TRUE(SysReAllocString(&zeros, L"hello"));
    EXPECT_STREQ(zeros, L"hello");
    EXPECT_EQ(SysStringLen(zeros), 5u);
    SysFreeString(zeros);
    EXPECT_EQ(SysAllocStringLen(L"x", 0xFFFFFFFFu), nullptr);  // impossible size fails cleanly
}
