// The encrypted store file: the key material, the cipher, and reading and writing "config.skvs"
// files that are missing, undecryptable, too big or of another format version.
#include "plugins/webcache/StoreFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/text/Utf.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace SKVS {
namespace {

namespace fs = std::filesystem;

// Returns the text of any std::exception that f throws, or "" when it throws nothing.
std::string Error(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(StoreCipher, KeyMaterialIsTheXorOfTableBytesAtADistance) {
    // Worked case with distance 2: byte 0 is 0x01 ^ 0x04 = 0x05, byte 3 is 0x08 ^ 0x01 = 0x09, and
    // byte 5 wraps around to index 0, giving 0x05 again.
    const std::uint8_t table[] = {0x01, 0x02, 0x04, 0x08, 0x10};
    // byte i = table[i mod 5] ^ table[(i + 2) mod 5]
    EXPECT_EQ(DeriveBytes(table, 2, 7, "too big"),
              (std::vector<std::uint8_t>{0x05, 0x0A, 0x14, 0x09, 0x12, 0x05, 0x0A}));
    // At distance 0 each byte is XORed with itself, so every output byte is zero.
    EXPECT_EQ(DeriveBytes(table, 0, 3, "too big"), (std::vector<std::uint8_t>{0, 0, 0}));
    // 128 bytes is the largest request allowed; 129 throws with the message the caller passed in.
    EXPECT_EQ(DeriveBytes(table, 1, 128, "too big").size(), 128u);
    EXPECT_EQ(Error([&] { DeriveBytes(table, 1, 129, "Requested key is too big"); }), "Requested key is too big");
}

TEST(StoreCipher, EncryptsWithPaddingAndRefusesWhatDoesNotDecrypt) {
    StoreCipher cipher;
    // Encrypt answers with an optional, which is empty when it cannot encrypt.
    const auto sixteen = cipher.Encrypt("0123456789abcdef");
    ASSERT_TRUE(sixteen);
    // Padding is always added, so a 16-byte input grows to two blocks.
    EXPECT_EQ(sixteen->size(), 32u);  // a whole block of padding
    EXPECT_EQ(cipher.Decrypt(*sixteen), "0123456789abcdef");
    StoreCipher other;
    EXPECT_EQ(other.Encrypt("0123456789abcdef"), sixteen);  // the program's own fixed key and vector

    std::string tampered = *sixteen;
    // Flipping the low bit of the last byte changes the padding seen after decryption, so Decrypt
    // gives an empty optional instead of garbled text.
    tampered.back() ^= 0x01;
    EXPECT_FALSE(cipher.Decrypt(tampered));  // bad padding
    // 31 bytes is not a whole number of 16-byte blocks.
    EXPECT_FALSE(cipher.Decrypt(std::string(31, 'x')));
    EXPECT_FALSE(cipher.Decrypt(""));
    // Empty input is refused by Encrypt as well as by Decrypt.
    EXPECT_FALSE(cipher.Encrypt(""));
}

class StoreFileTest : public ::testing::Test {
protected:
    // Builds a path inside this test's own temporary root.
    std::string Path(const char* name) const { return (root_.Path() / name).string(); }

    Lodestar::Testing::TempRoot root_;
    // A default-constructed cipher; two of them encrypt the same text to the same bytes, as the
    // cipher test shows.
    StoreCipher cipher_;
};

TEST_F(StoreFileTest, SavesEncryptedAndLoadsBack) {
    KeyValueStore store;
    store.Set(L"Host", L"example.com");
    store.Set(L"Path", L"/readme.txt");
    SaveStoreFile(Path("config.skvs"), cipher_, store);
    const std::string bytes = Lodestar::Testing::ReadWholeFile(Path("config.skvs"));
    // The file holds only ciphertext, so its size is a multiple of 16.
    EXPECT_EQ(bytes.size() % 16, 0u);
    EXPECT_EQ(bytes.find(Lodestar::Text::WideToUtf16LeBytes(L"example")), std::string::npos);
    // Neither the UTF-16 value nor the version number appears in plain form in the file.
    EXPECT_EQ(bytes.find("188611241"), std::string::npos);
    // The file is the whole serialised text encrypted at once.
    EXPECT_EQ(cipher_.Decrypt(bytes), store.Serialize());
    EXPECT_EQ(LoadStoreFile(Path("config.skvs"), cipher_).Entries(), store.Entries());

    // Replaced, not rewritten in place: no temporary file is left beside it.
    store.Set(L"Host", L"example.org");
    SaveStoreFile(Path("config.skvs"), cipher_, store);
    EXPECT_EQ(LoadStoreFile(Path("config.skvs"), cipher_).GetString(L"Host"), L"example.org");
    // A single directory entry, so only config.skvs is left after the second save.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_.Path()), fs::directory_iterator()), 1);
}

TEST_F(StoreFileTest, MissingOrUndecryptableFilesLoadEmptyOtherFailuresSayWhy) {
    // A missing file and a missing folder both load as an empty store.
    EXPECT_TRUE(LoadStoreFile(Path("missing.skvs"), cipher_).Entries().empty());
    EXPECT_TRUE(LoadStoreFile(Path("no-folder/config.skvs"), cipher_).Entries().empty());
    // A serialised store that was never encrypted cannot be decrypted, so it loads as empty
    // instead of being read as plain text; the length is given because the text contains NUL
    // bytes.
    root_.Write("plain.skvs", std::string("188611241 8 H\0o\0s\0t\0 string 2 a\0", 31));
    EXPECT_TRUE(LoadStoreFile(Path("plain.skvs"), cipher_).Entries().empty());
    root_.Write("empty.skvs", "");
    EXPECT_TRUE(LoadStoreFile(Path("empty.skvs"), cipher_).Entries().empty());

    // This decrypts, but the version is wrong, and unlike undecryptable data that error is thrown
    // to the caller.
    root_.Write("old.skvs", *cipher_.Encrypt("188611240 "));
    EXPECT_EQ(Error([&] { LoadStoreFile(Path("old.skvs"), cipher_); }),
              "Serialization version number incorrect (possible i/o error or corrupt file)");

    root_.Write("limit.skvs", std::string(kMaxFileSize, 'x'));  // at the limit: read, then undecryptable
    EXPECT_TRUE(LoadStoreFile(Path("limit.skvs"), cipher_).Entries().empty());
    // One byte over the limit throws before any decryption is tried.
    root_.Write("big.skvs", std::string(kMaxFileSize + 1, 'x'));
    EXPECT_EQ(Error([&] { LoadStoreFile(Path("big.skvs"), cipher_); }), "Input is too big");

    // A directory standing where the file should be fails with the system's error text instead of
    // loading as empty.
    fs::create_directory(root_.Path() / "folder.skvs");
    EXPECT_EQ(Error([&] { LoadStoreFile(Path("folder.skvs"), cipher_); }),
              "Unable to read Web object config file - (0x5) Access is denied.");
}

TEST_F(StoreFileTest, AFailedSaveLeavesTheOldFile) {
    KeyValueStore store;
    store.Set(L"Host", L"example.com");
    SaveStoreFile(Path("config.skvs"), cipher_, store);
    const std::string before = Lodestar::Testing::ReadWholeFile(Path("config.skvs"));

    // A store whose file could not be read back is not written.
    store.Set(L"Big", std::wstring(kMaxFileSize / 2, L'x'));
    EXPECT_EQ(Error([&] { SaveStoreFile(Path("config.skvs"), cipher_, store); }),
              "Failed to write encrypted data to stream");
    // The earlier file is left byte for byte as it was.
    EXPECT_EQ(Lodestar::Testing::ReadWholeFile(Path("config.skvs")), before);

    // A folder that does not exist fails with the same message.
    EXPECT_EQ(Error([&] { SaveStoreFile(Path("no-folder/config.skvs"), cipher_, store); }),
              "Failed to write encrypted data to stream");
}

}  // namespace
}  // namespace SKVS
