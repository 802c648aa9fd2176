// CRegKey over the real registry in a temporary LODESTAR_ROOT.
#include "support/registry/RegKey.h"

#include <gtest/gtest.h>

#include "platform/registry/KeySecurity.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "tests/testing/TempRoot.h"

using Mantle::CRegKey;

namespace {

// TearDown closes key_ before closing idle hives, and both run before root_ is destroyed.
class RegKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(key_.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Test", nullptr, 0, KEY_ALL_ACCESS), 0);
    }
    void TearDown() override {
        key_.Close();
        Lodestar::Registry::CloseIdleHives();
    }
    // Exists opens a throwaway key for reading; passing KEY_WOW64_32KEY as view probes the 32-bit
    // view, and zero uses the default view.
    bool Exists(const wchar_t* path, REGSAM view = 0) {
        CRegKey probe;
        return probe.Open(HKEY_LOCAL_MACHINE, path, KEY_READ | view) == 0;
    }

    Lodestar::Testing::TempRoot root_;
    CRegKey key_;
};

// Each type is written and read back through its typed getter. Reading "DWORD" for the value
// stored as "dword" shows that value names match regardless of case.
TEST_F(RegKeyTest, TypedValuesRoundTrip) {
    constexpr GUID guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(key_.SetDWORDValue(L"dword", 0xFFFFFFFFu), 0);
    ASSERT_EQ(key_.SetQWORDValue(L"qword", 0x0102030405060708ULL), 0);
    ASSERT_EQ(key_.SetStringValue(L"sz", L"h\u00e9llo \U0001F600"), 0);
    ASSERT_EQ(key_.SetStringValue(L"expand", L"%TEMP%", REG_EXPAND_SZ), 0);
    ASSERT_EQ(key_.SetMultiStringValue(L"multi", L"one\0two\0"), 0);
    ASSERT_EQ(key_.SetBinaryValue(L"binary", "\0\1\2", 3), 0);
    ASSERT_EQ(key_.SetGUIDValue(L"guid", guid), 0);

    DWORD dword = 0;
    EXPECT_EQ(key_.QueryDWORDValue(L"DWORD", dword), 0);
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    ULONGLONG qword = 0;
    EXPECT_EQ(key_.QueryQWORDValue(L"qword", qword), 0);
    EXPECT_EQ(qword, 0x0102030405060708ULL);
    std::wstring text;
    EXPECT_EQ(key_.QueryStringValue(L"sz", text), 0);
    EXPECT_EQ(text, L"h\u00e9llo \U0001F600");
    EXPECT_EQ(key_.QueryStringValue(L"expand", text), 0);  // not expanded
    EXPECT_EQ(text, L"%TEMP%");
    wchar_t multi[16];
    ULONG chars = 16;
    // chars counts characters: "one", NUL, "two", NUL and the closing list NUL make 9.
    EXPECT_EQ(key_.QueryMultiStringValue(L"multi", multi, &chars), 0);
    EXPECT_EQ(chars, 9u);
    EXPECT_EQ(std::wstring(multi, chars), std::wstring(L"one\0two\0\0", 9));
    char binary[8];
    ULONG size = sizeof binary;
    EXPECT_EQ(key_.QueryBinaryValue(L"binary", binary, &size), 0);
    EXPECT_EQ(std::string(binary, size), std::string("\0\1\2", 3));
    GUID read{};
    EXPECT_EQ(key_.QueryGUIDValue(L"guid", read), 0);
    EXPECT_EQ(read, guid);
    // The GUID value also reads as a plain string, in the braced form shown.
    EXPECT_EQ(key_.QueryStringValue(L"guid", text), 0);
    EXPECT_EQ(text, L"{12345678-9ABC-DEF0-0102-030405060708}");

    // Stored as the registry stores them: UTF-16LE with the NUL, 4 and 8 little-endian bytes.
    DWORD type = 0;
    size = sizeof binary;
    EXPECT_EQ(key_.QueryValue(L"dword", &type, binary, &size), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    size = 0;
    EXPECT_EQ(key_.QueryValue(L"sz", &type, nullptr, &size), 0);
    // The size is UTF-16 units plus the NUL, times two. h, é, l, l, o and the space are six units
    // and the emoji is a surrogate pair of two, so (8 + 1) * 2 = 18 bytes.
    EXPECT_EQ(size, (Lodestar::Text::WideToUtf16(L"h\u00e9llo \U0001F600").size() + 1) * 2);
}

// Each rc in cases is computed in order as the array is initialised. The comma expressions reset
// chars before each call that uses it as a buffer size, because an earlier call may have rewritten
// it.
TEST_F(RegKeyTest, WrongTypesMalformedDataAndBadArgumentsAreRefused) {
    ASSERT_EQ(key_.SetStringValue(L"sz", L"text that is long"), 0);
    // These raw writes bypass the typed setters to store malformed data: a REG_SZ without its NUL,
    // one of an odd byte count, a multi-string with a single terminator and a two-byte REG_DWORD.
    ASSERT_EQ(RegSetValueExW(key_.Handle(), L"no nul", 0, REG_SZ, reinterpret_cast<const BYTE*>("a\0b\0"), 4), 0);
    ASSERT_EQ(RegSetValueExW(key_.Handle(), L"odd", 0, REG_SZ, reinterpret_cast<const BYTE*>("a\0\0"), 3), 0);
    ASSERT_EQ(
        RegSetValueExW(key_.Handle(), L"multi one nul", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>("a\0\0\0"), 4),
        0);
    ASSERT_EQ(RegSetValueExW(key_.Handle(), L"short dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>("ab"), 2), 0);
    ASSERT_EQ(key_.SetMultiStringValue(L"multi", L"x\0"), 0);

    DWORD dword = 7;
    ULONGLONG qword = 0;
    std::wstring text;
    wchar_t buffer[32];
    ULONG chars = 32;
    GUID guid{};
    const struct {
        const char* what;
        LONG rc;
        LONG expected;
    } cases[] = {
        {"empty SetValue", key_.SetValue(L"empty", REG_BINARY, "x", 0), ERROR_INVALID_PARAMETER},
        {"null SetValue", key_.SetValue(L"empty", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER},
        {"null string", key_.SetStringValue(L"empty", nullptr), ERROR_INVALID_DATA},
        {"null multi", key_.SetMultiStringValue(L"empty", nullptr), ERROR_INVALID_DATA},
        {"DWORD of REG_SZ", key_.QueryDWORDValue(L"sz", dword), ERROR_INVALID_DATA},
        {"QWORD of REG_SZ", key_.QueryQWORDValue(L"sz", qword), ERROR_INVALID_DATA},
        {"2-byte REG_DWORD", key_.QueryDWORDValue(L"short dword", dword), ERROR_INVALID_DATA},
        {"binary of REG_SZ", key_.QueryBinaryValue(L"sz", buffer, &chars), ERROR_INVALID_DATA},
        {"string of REG_MULTI_SZ", key_.QueryStringValue(L"multi", text), ERROR_INVALID_DATA},
        {"REG_SZ without NUL", (chars = 32, key_.QueryStringValue(L"no nul", buffer, &chars)), ERROR_INVALID_DATA},
        {"REG_SZ of odd size", (chars = 32, key_.QueryStringValue(L"odd", buffer, &chars)), ERROR_INVALID_DATA},
        {"multi with one NUL", (chars = 32, key_.QueryMultiStringValue(L"multi one nul", buffer, &chars)),
         ERROR_INVALID_DATA},
        {"multi into 1 char", (chars = 1, key_.QueryMultiStringValue(L"multi", buffer, &chars)),
         ERROR_INSUFFICIENT_BUFFER},
        {"GUID of other text", key_.QueryGUIDValue(L"sz", guid), ERROR_INVALID_DATA},
        {"string too small", (chars = 4, key_.QueryStringValue(L"sz", buffer, &chars)), ERROR_MORE_DATA},
        {"missing value", key_.QueryDWORDValue(L"absent", dword), ERROR_FILE_NOT_FOUND},
        {"null value name", key_.DeleteValue(nullptr), ERROR_INVALID_PARAMETER},
        {"null subkey name", key_.DeleteSubKey(nullptr), ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
    // None of the refused DWORD reads wrote to dword, so it still holds 7.
    EXPECT_EQ(dword, 7u);
    // All four attempts to write "empty" were refused, so the value was never created.
    EXPECT_EQ(key_.QueryValue(L"empty", nullptr, nullptr, &chars), ERROR_FILE_NOT_FOUND);  // nothing written

    // The size asked for, with and without a buffer that is too small.
    chars = 0;
    // "text that is long" has 17 characters, so the size asked for is 18 with the NUL. A
    // 4-character buffer gets ERROR_MORE_DATA and the same 18 back.
    EXPECT_EQ(key_.QueryStringValue(L"sz", nullptr, &chars), 0);
    EXPECT_EQ(chars, 18u);
    chars = 4;
    EXPECT_EQ(key_.QueryStringValue(L"sz", buffer, &chars), ERROR_MORE_DATA);
    EXPECT_EQ(chars, 18u);

    // A closed key.
    CRegKey closed;
    DWORD size = 0;
    EXPECT_EQ(closed.QueryDWORDValue(L"x", dword), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closed.QueryStringValue(L"x", buffer, &chars), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closed.DeleteValue(L"x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closed.DeleteSubKey(L"x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closed.RecurseDeleteKey(L"x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closed.Flush(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closed.GetKeySecurity(DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closed.GrantEveryoneAccess(false), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closed.QueryValue(L"x", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);  // the registry's own code
    EXPECT_EQ(closed.Close(), 0);
}

// A failed Open returns its error but keeps key_ on its old key, so the value written before can
// still be read.
TEST_F(RegKeyTest, AFailedOpenLeavesThePreviousKeyInUse) {
    ASSERT_EQ(key_.SetDWORDValue(L"v", 5), 0);
    EXPECT_EQ(key_.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", KEY_READ), ERROR_FILE_NOT_FOUND);
    DWORD value = 0;
    EXPECT_EQ(key_.QueryDWORDValue(L"v", value), 0);
    EXPECT_EQ(value, 5u);
    // Shared implementations share the key; Detach hands the handle over.
    CRegKey other;
    ASSERT_EQ(other.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Test", KEY_READ), 0);
    // Detach clears other's handle without closing it, and Attach hands that handle to adopted,
    // which reads the same key.
    HKEY handle = other.Detach();
    EXPECT_EQ(other.Handle(), nullptr);
    CRegKey adopted;
    adopted.Attach(handle);
    EXPECT_EQ(adopted.QueryDWORDValue(L"v", value), 0);
}

// Gone is created in both the 32-bit and the default view. root32 is HKEY_LOCAL_MACHINE opened
// with KEY_WOW64_32KEY, and deleting through it removes only the 32-bit copy.
TEST_F(RegKeyTest, DeletionsUseTheViewTheKeyWasOpenedIn) {
    CRegKey wow, child;
    ASSERT_EQ(wow.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE", nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY), 0);
    ASSERT_EQ(child.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Gone", nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              0);
    ASSERT_EQ(child.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Gone", nullptr, 0, KEY_ALL_ACCESS), 0);
    child.Close();
    CRegKey root32;
    ASSERT_EQ(root32.Open(HKEY_LOCAL_MACHINE, L"", KEY_ALL_ACCESS | KEY_WOW64_32KEY), 0);
    EXPECT_EQ(root32.DeleteSubKey(L"SOFTWARE\\Veltra\\Gone"), 0);
    EXPECT_FALSE(Exists(L"SOFTWARE\\Veltra\\Gone", KEY_WOW64_32KEY));
    EXPECT_TRUE(Exists(L"SOFTWARE\\Veltra\\Gone"));

    // Three levels in the 32-bit view, removed completely; the 64-bit twin stays.
    ASSERT_EQ(
        child.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Deep\\a\\b\\c", nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY), 0);
    ASSERT_EQ(child.SetDWORDValue(L"v", 1), 0);
    ASSERT_EQ(child.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Deep\\a\\b2", nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              0);
    // Deep\a is also made in the default view. RecurseDeleteKey through root32 then removes a, b,
    // c, b2 and c's value from the 32-bit view, keeps Deep, leaves the default-view a alone, and
    // finds nothing on a second call.
    ASSERT_EQ(child.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Deep\\a", nullptr, 0, KEY_ALL_ACCESS), 0);
    child.Close();
    EXPECT_EQ(root32.RecurseDeleteKey(L"SOFTWARE\\Deep\\a"), 0);
    EXPECT_FALSE(Exists(L"SOFTWARE\\Deep\\a", KEY_WOW64_32KEY));
    EXPECT_TRUE(Exists(L"SOFTWARE\\Deep", KEY_WOW64_32KEY));
    EXPECT_TRUE(Exists(L"SOFTWARE\\Deep\\a"));
    EXPECT_EQ(root32.RecurseDeleteKey(L"SOFTWARE\\Deep\\a"), ERROR_FILE_NOT_FOUND);
}

// With delete-on-close set, Close removes Child, Grandchild and v but keeps Temp itself, and the
// flag reads false afterwards.
TEST_F(RegKeyTest, DeleteOnCloseEmptiesTheKeyButKeepsIt) {
    CRegKey temp, child;
    ASSERT_EQ(temp.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Temp", nullptr, 0, KEY_ALL_ACCESS), 0);
    ASSERT_EQ(child.Create(temp.Handle(), L"Child\\Grandchild", nullptr, 0, KEY_ALL_ACCESS), 0);
    child.Close();
    ASSERT_EQ(temp.SetDWORDValue(L"v", 1), 0);
    temp.SetDeleteOnClose(true);
    EXPECT_TRUE(temp.GetDeleteOnClose());
    EXPECT_EQ(temp.Close(), 0);
    EXPECT_FALSE(temp.GetDeleteOnClose());
    ASSERT_TRUE(Exists(L"SOFTWARE\\Veltra\\Temp"));
    EXPECT_FALSE(Exists(L"SOFTWARE\\Veltra\\Temp\\Child"));
    ASSERT_EQ(temp.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Temp", KEY_READ), 0);
    DWORD value = 0;
    EXPECT_EQ(temp.QueryDWORDValue(L"v", value), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegKeyTest, GrantEveryoneAccessReachesSubkeysWhenRecursive) {
    CRegKey child;
    ASSERT_EQ(child.Create(key_.Handle(), L"a\\b", nullptr, 0, KEY_ALL_ACCESS), 0);
    // everyone reads the DACL into a KeySecurity through GetKeySecurity and reports whether
    // everyoneAccess is GENERIC_ALL.
    auto everyone = [](CRegKey& key) {
        Lodestar::Registry::KeySecurity security;
        DWORD size = sizeof security;
        EXPECT_EQ(key.GetKeySecurity(DACL_SECURITY_INFORMATION, &security, &size), 0);
        return security.everyoneAccess == GENERIC_ALL;
    };
    // Without recursion only key_ changes and a\b keeps its old access; with recursion the grant
    // reaches a\b too.
    ASSERT_EQ(key_.GrantEveryoneAccess(false), 0);
    EXPECT_TRUE(everyone(key_));
    EXPECT_FALSE(everyone(child));
    ASSERT_EQ(key_.GrantEveryoneAccess(true), 0);
    EXPECT_TRUE(everyone(child));
}

}  // namespace
