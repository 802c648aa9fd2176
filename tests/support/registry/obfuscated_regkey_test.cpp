// CObfuscatedRegKey: values stored in the obfuscated binary form read back unchanged; damaged
// blobs are refused.
#include "support/registry/ObfuscatedRegKey.h"

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "tests/testing/TempRoot.h"

using Mantle::CObfuscatedRegKey;
using Mantle::internal::CObfuscatedRegKeyImpl;

namespace {

// Each test opens Software\Veltra\Hidden under HKEY_CURRENT_USER inside a TempRoot, so writes go
// to a throwaway registry. TearDown closes the key before the idle hives.
class ObfuscatedRegKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(key_.Create(HKEY_CURRENT_USER, L"Software\\Veltra\\Hidden", nullptr, 0, KEY_ALL_ACCESS), 0);
    }
    void TearDown() override {
        key_.Close();
        Lodestar::Registry::CloseIdleHives();
    }
    // The value as the registry holds it.
    std::string Stored(const wchar_t* name, DWORD* type = nullptr) {
        // Two calls: the first gets the size and the second fills a buffer of that size. Reading
        // through RegQueryValueExW returns the stored blob, not the decoded value.
        DWORD t = 0, size = 0;
        EXPECT_EQ(RegQueryValueExW(key_.Handle(), name, nullptr, &t, nullptr, &size), 0);
        std::string bytes(size, '\0');
        EXPECT_EQ(RegQueryValueExW(key_.Handle(), name, nullptr, &t, reinterpret_cast<BYTE*>(bytes.data()), &size), 0);
        if (type) *type = t;
        return bytes;
    }
    // Writes the bytes directly through the registry API, so tests can plant blobs the wrapper did
    // not produce.
    void StoreRaw(const wchar_t* name, DWORD type, const std::string& bytes) {
        ASSERT_EQ(RegSetValueExW(key_.Handle(), name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  0);
    }

    // Declared before key_, so the sandbox exists when the key is created and is destroyed after
    // it.
    Lodestar::Testing::TempRoot root_;
    CObfuscatedRegKey key_;
};

TEST_F(ObfuscatedRegKeyTest, EveryTypeReadsBackUnchangedAndIsNotStoredInClear) {
    // The bytes are UTF-16LE with a lone high surrogate, so the wrapper must return them byte for
    // byte.
    const std::string loneSurrogate("\x00\xD8x\x00\x00\x00", 6);  // not convertible to narrow text
    const struct {
        const wchar_t* name;
        DWORD type;
        std::string bytes;
    } cases[] = {
        {L"sz", REG_SZ, Lodestar::Text::WideToUtf16LeBytes(std::wstring(L"secret t\u00e9xt \U0001F511") + L'\0')},
        {L"odd sz", REG_SZ, std::string("abc", 3)},
        {L"bad utf16", REG_SZ, loneSurrogate},
        {L"expand", REG_EXPAND_SZ, Lodestar::Text::WideToUtf16LeBytes(std::wstring(L"%secret%") + L'\0')},
        {L"multi", REG_MULTI_SZ, Lodestar::Text::WideToUtf16LeBytes(std::wstring(L"secret\0two\0\0", 12))},
        {L"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {L"qword", REG_QWORD, std::string(8, '\x7f')},
        {L"binary", REG_BINARY, std::string(100, '\0')},
    };
    // Each value is written with its real type and length; odd sz has three bytes, an odd length
    // for UTF-16 text.
    for (const auto& c : cases) ASSERT_EQ(key_.SetValue(c.name, c.type, c.bytes.data(), c.bytes.size()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(c.name));
        DWORD type = 0;
        ULONG size = 0;
        // A null buffer asks only for the type and size, which must be the original ones, not
        // those of the stored blob.
        ASSERT_EQ(key_.QueryValue(c.name, &type, nullptr, &size), 0);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.bytes.size());
        std::string read(size, '\0');
        ASSERT_EQ(key_.QueryValue(c.name, &type, read.data(), &size), 0);
        EXPECT_EQ(read, c.bytes);

        DWORD storedType = 0;
        const std::string stored = Stored(c.name, &storedType);
        // Whatever the type, the registry holds REG_BINARY that starts with the LSOB tag and has
        // at least a 32-byte header.
        EXPECT_EQ(storedType, REG_BINARY);
        EXPECT_EQ(stored.substr(0, 4), "LSOB");
        EXPECT_GE(stored.size(), 32u);
        if (c.bytes.size() >= 4) {
            // The first four plain bytes must not appear after the header.
            EXPECT_EQ(stored.find(c.bytes.substr(0, 4), 32), std::string::npos);
        }
    }
    // The sz value is stored as UTF-8 text plus its terminator after the 32-byte header: 32 + 17 +
    // 1 bytes.
    EXPECT_EQ(Stored(L"sz").find("secret"), std::string::npos);
    EXPECT_EQ(Stored(L"sz").size(), 32 + std::string("secret t\xC3\xA9xt \xF0\x9F\x94\x91").size() + 1);  // narrow form

    // The typed operations work through the obfuscation.
    ASSERT_EQ(key_.SetDWORDValue(L"typed", 0xFFFFFFFFu), 0);
    DWORD value = 0;
    EXPECT_EQ(key_.QueryDWORDValue(L"typed", value), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    ASSERT_EQ(key_.SetStringValue(L"typed text", L"abc"), 0);
    std::wstring text;
    EXPECT_EQ(key_.QueryStringValue(L"typed text", text), 0);
    EXPECT_EQ(text, L"abc");
    wchar_t small[2];
    ULONG chars = 2;
    // Two wide characters cannot hold abc and its terminator, so the call returns ERROR_MORE_DATA
    // and sets chars to the 4 needed.
    EXPECT_EQ(key_.QueryStringValue(L"typed text", small, &chars), ERROR_MORE_DATA);
    EXPECT_EQ(chars, 4u);
    char tiny[2];
    ULONG size = 2;
    // Likewise, a 2-byte buffer for a DWORD reports the 4 bytes needed.
    EXPECT_EQ(key_.QueryValue(L"typed", nullptr, tiny, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);

    // Two writes of the same value look different on disk.
    ASSERT_EQ(key_.SetDWORDValue(L"again", 1), 0);
    const std::string first = Stored(L"again");
    ASSERT_EQ(key_.SetDWORDValue(L"again", 1), 0);
    // The stored blob must differ between writes even when the value and type are the same.
    EXPECT_NE(Stored(L"again"), first);
}

TEST_F(ObfuscatedRegKeyTest, DamagedOrForeignBlobsReadAsInvalidData) {
    ASSERT_EQ(key_.SetStringValue(L"v", L"a value long enough"), 0);
    const std::string good = Stored(L"v");
    // Flips the lowest bit of one byte in a copy of the good blob.
    auto damaged = [&](std::size_t at) {
        std::string copy = good;
        copy[at] = static_cast<char>(copy[at] ^ 0x01);
        return copy;
    };
    // Each case damages the good blob in one way: a size below the 32-byte header, one byte short
    // or extra, a flipped bit at offset 0, 8, 16 or 40, or the right bytes under a type other than
    // REG_BINARY.
    const struct {
        const char* what;
        DWORD type;
        std::string bytes;
    } cases[] = {
        {"shorter than the header", REG_BINARY, good.substr(0, 31)},
        {"truncated payload", REG_BINARY, good.substr(0, good.size() - 1)},
        {"extra byte", REG_BINARY, good + 'x'},
        {"wrong tag", REG_BINARY, damaged(0)},
        {"header changed", REG_BINARY, damaged(8)},
        {"seed changed", REG_BINARY, damaged(16)},
        {"payload changed", REG_BINARY, damaged(40)},
        {"not binary", REG_SZ, good},
        {"plain DWORD", REG_DWORD, std::string(4, '\1')},
    };
    for (const auto& c : cases) {
        StoreRaw(L"v", c.type, c.bytes);
        DWORD type = 0;
        ULONG size = 0;
        EXPECT_EQ(key_.QueryValue(L"v", &type, nullptr, &size), ERROR_INVALID_DATA) << c.what;
        std::wstring text;
        EXPECT_EQ(key_.QueryStringValue(L"v", text), ERROR_INVALID_DATA) << c.what;
    }
    // Restoring the untouched blob reads back correctly, so the failures came from the damage and
    // not from the key.
    StoreRaw(L"v", REG_BINARY, good);
    std::wstring text;
    EXPECT_EQ(key_.QueryStringValue(L"v", text), 0);
    EXPECT_EQ(text, L"a value long enough");
    // Zero-length data is refused with ERROR_INVALID_PARAMETER rather than stored.
    EXPECT_EQ(key_.SetValue(L"empty", REG_SZ, "", 0), ERROR_INVALID_PARAMETER);
    ULONG size = 0;
    EXPECT_EQ(key_.QueryValue(L"missing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// With seed 42 the blob is the same on every call and differs from seed 43. Reveal returns the
// four bytes and writes REG_DWORD back through its out parameter.
TEST(ObfuscatedBlob, SameSeedGivesTheSameBlobAndRevealUndoesIt) {
    const std::string data = "\x01\x02\x03\x04";
    const std::string a = CObfuscatedRegKeyImpl::Obfuscate(REG_DWORD, data.data(), data.size(), 42);
    EXPECT_EQ(a, CObfuscatedRegKeyImpl::Obfuscate(REG_DWORD, data.data(), data.size(), 42));
    EXPECT_NE(a, CObfuscatedRegKeyImpl::Obfuscate(REG_DWORD, data.data(), data.size(), 43));
    DWORD type = 0;
    const auto revealed = CObfuscatedRegKeyImpl::Reveal(a, type);
    ASSERT_TRUE(revealed);
    EXPECT_EQ(*revealed, data);
    EXPECT_EQ(type, REG_DWORD);
}

}  // namespace
