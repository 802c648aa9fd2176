// The key/value store of cached objects: its serialised form byte for byte, reading back every kind,
// the write rules, and every refusal of a damaged serialised form.
#include "plugins/webcache/KeyValueStore.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/text/Utf.h"

namespace SKVS {
namespace {

// Returns the UTF-16 little-endian bytes of the text as a byte string, the form strings take in
// the serialised store; "Host" becomes 8 bytes.
std::string Utf16(std::wstring_view text) { return Lodestar::Text::WideToUtf16LeBytes(text); }

// The text of the exception `f` throws, "logic: " in front of a logic error; "" when none.
template <class F>
std::string Thrown(F&& f) {
    // A logic_error is also a std::exception, so it is caught first; the "logic: " prefix then
    // separates errors in the typing rules from errors in the format.
    try {
        f();
    } catch (const std::logic_error& e) {
        return std::string("logic: ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    // "" means nothing was thrown, which the tables below use for inputs that read without error.
    return "";
}

TEST(KeyValueStore, SerialisesAsVersionLengthsAndUtf16Bytes) {
    KeyValueStore store;
    store.Set(L"Host", L"a");
    // The version number comes first, then for each entry the key's length in bytes, its bytes,
    // the kind word, the value's length and its bytes: "Host" is 4 UTF-16 units, so 8, and "a" is
    // 1 unit, so 2.
    EXPECT_EQ(store.Serialize(), "188611241 8 " + Utf16(L"Host") + " string 2 " + Utf16(L"a"));

    // Entries in key order; a number is followed by a space, an empty value ends in one.
    store.Set(L"Zero", std::uint64_t{42});
    // An empty entry is written as its key and the kind word "empty" with no value.
    store.SetEmpty(L"Blank");
    store.Set(L"Path", L"/\u00e9\U0001F600");  // 1 + 1 + 2 UTF-16 units
    // Sorted as Blank, Host, Path, Zero: "Blank" has 5 units, so 10 bytes; the bytes of a string
    // value run straight into the next key's length with no separator between them.
    EXPECT_EQ(store.Serialize(), "188611241 10 " + Utf16(L"Blank") + " empty 8 " + Utf16(L"Host") + " string 2 " +
                                     Utf16(L"a") + "8 " + Utf16(L"Path") + " string 8 " + Utf16(L"/\u00e9\U0001F600") +
                                     "8 " + Utf16(L"Zero") + " uint64 42 ");
}

TEST(KeyValueStore, ReadsBackWhatItWrote) {
    KeyValueStore store;
    store.Set(L"Host", L"example.com");
    // The largest uint64 value must survive the round trip.
    store.Set(L"Count", std::uint64_t{18446744073709551615ull});
    store.Set(L"Next", L"after the number");
    store.SetEmpty(L"~last");  // sorts last: the data ends in "empty "
    // Spaces, digits, a kind word and CR LF inside a value read back unchanged, because values are
    // read by their byte length and not by scanning for separators.
    store.Set(L"Spaces", L" 12 string \r\n ");
    // An empty key has length 0 and sorts before every other key.
    store.Set(L"", L"empty key");
    const KeyValueStore back = KeyValueStore::Deserialize(store.Serialize());
    EXPECT_EQ(back.Entries(), store.Entries());
    // A store just read from text has nothing unsaved.
    EXPECT_FALSE(back.Modified());
    EXPECT_EQ(back.GetString(L"Spaces"), L" 12 string \r\n ");
    // A key that is absent reads as an empty string and does not throw.
    EXPECT_EQ(back.GetString(L"Missing"), L"");
}

TEST(KeyValueStore, WritesMarkTheStoreModifiedOnlyWhenSomethingChanges) {
    // Starting from deserialised text, so Modified starts out false.
    KeyValueStore store = KeyValueStore::Deserialize("188611241 8 " + Utf16(L"Host") + " string 2 " + Utf16(L"a"));
    EXPECT_FALSE(store.Modified());
    store.Set(L"Host", L"a");
    EXPECT_FALSE(store.Modified());  // same value: nothing to save
    store.Set(L"Host", L"b");
    EXPECT_TRUE(store.Modified());
    store.ClearModified();
    store.Set(L"Other", L"");
    EXPECT_TRUE(store.Modified());  // a new entry, even an empty string

    // Non-ASCII spaces such as the no-break and ideographic spaces are refused in keys along with
    // space, tab and newline.
    for (const wchar_t* key : {L"two words", L"tab\there", L"line\n", L"nbsp\u00a0", L"ideographic\u3000"}) {
        // This message has no "logic: " prefix, so it is thrown as an exception other than a
        // logic_error.
        EXPECT_EQ(Thrown([&] { store.Set(key, L"x"); }), "Key cannot contain whitespace character(s)") << key;
    }
    store.Set(L"Number", std::uint64_t{1});
    // Once a key holds a uint64, writing a string to it throws instead of changing its kind.
    EXPECT_EQ(Thrown([&] { store.Set(L"Number", L"text"); }), "logic: Type mismatch");
    // Reading the key as a string throws as well.
    EXPECT_EQ(Thrown([&] { store.GetString(L"Number"); }), "logic: Type mismatch on get value (type is string)");
}

TEST(KeyValueStore, DamagedTextIsRefusedWithItsReason) {
    const std::string host = "8 " + Utf16(L"Host") + " ";
    // Text with no version number, or no text at all, reads as an empty store; only a version that
    // is present and different is refused. Lengths are checked before any bytes are read: an odd
    // count such as 3 cannot be whole UTF-16 units, 2097154 is over the size limit, and a value
    // that does not fit in 64 bits fails as unreadable.
    struct Case {
        const char* label;
        std::string text;
        std::string error;  // "" when it reads
    } cases[] = {
        {"no number at all", "garbage", ""},
        {"nothing", "", ""},
        {"another version", "188611240 ",
         "Serialization version number incorrect (possible i/o error or corrupt file)"},
        {"negative version", "-188611241 ",
         "Serialization version number incorrect (possible i/o error or corrupt file)"},
        {"trailing white space", "188611241 \r\n\t ", ""},
        {"odd key length", "188611241 3 abc string 0 ", "String length in bytes is not a multiple of character size"},
        {"key length above the limit", "188611241 2097154 ", "String length is larger than max_buf_size"},
        {"key length beyond 64 bits", "188611241 99999999999999999999 ",
         "Unable to read length of serialized string from stream"},
        {"key length not a number", "188611241 x", "Unable to read length of serialized string from stream"},
        {"key cut short", "188611241 8 Ho", "Unable to read serialized string from stream"},
        {"no separator after the length", "188611241 8", "Unable to read serialized string from stream"},
        {"unknown kind", "188611241 " + host + "double 1", "Unknown variant type"},
        {"kind missing", "188611241 " + host, "Unknown variant type"},
        {"value length odd", "188611241 " + host + "string 1 a",
         "String length in bytes is not a multiple of character size"},
        {"value cut short", "188611241 " + host + "string 4 a", "Unable to read serialized string from stream"},
        {"number missing", "188611241 " + host + "uint64 x", "Unable to read uint64 value from stream"},
        {"repeated with another kind", "188611241 " + host + "uint64 1 " + host + "string 0 ", "logic: Type mismatch"},
        {"repeated with the same kind", "188611241 " + host + "uint64 1 " + host + "uint64 2 ", ""},
    };
    for (const auto& c : cases) {
        // Each failure is labelled with the case that produced it.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Thrown([&] { KeyValueStore::Deserialize(c.text); }), c.error);
    }
    // "garbage" gives a store with no entries, not only no exception.
    EXPECT_TRUE(KeyValueStore::Deserialize("garbage").Entries().empty());
    // A key repeated with the same kind keeps the later value, here 2.
    EXPECT_EQ(
        std::get<std::uint64_t>(
            KeyValueStore::Deserialize("188611241 " + host + "uint64 1 " + host + "uint64 2 ").Entries().at(L"Host")),
        2u);
}

}  // namespace
}  // namespace SKVS
