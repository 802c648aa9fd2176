// SKVS::KeyValueStore: the small ordered key/value store a cached web object keeps its URL and the
// headers of its last download in, and its serialised form.
//
// Keys are wide strings without white space, kept in ordinal order; a value is empty, a wide string
// or an unsigned 64-bit number. The store remembers whether it was changed since it was loaded (or
// since ClearModified), so that an unchanged store is not written again.
//
// Serialised form (the plaintext of "config.skvs"): decimal numbers, single spaces and raw bytes:
//   "188611241 " then, for every entry in key order:
//   <key length in bytes> ' ' <key as UTF-16LE> ' ' and the value:
//     string: "string " <length in bytes> ' ' <UTF-16LE bytes>
//     uint64: "uint64 " <decimal> ' '
//     empty:  "empty "
// Strings and keys are limited to kMaxBufSize bytes each.
//
// Ownership: a plain value. Threads: one at a time. Failure: the operations throw std::runtime_error
// (or std::logic_error for a type mismatch) with the texts given below; nothing else is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace SKVS {

inline constexpr std::uint32_t kFormatVersion = 188611241;  // 0x0B3DFAA9
inline constexpr std::size_t kMaxBufSize = 0x200000;

// The kinds a value may have: empty (0), string (1), uint64 (2).
using Value = std::variant<std::monostate, std::wstring, std::uint64_t>;

class KeyValueStore {
public:
    // Adds or replaces an entry. A key with white space throws "Key cannot contain whitespace
    // character(s)"; an existing entry of another kind throws the logic error "Type mismatch". A new
    // entry marks the store modified; a replaced one only when its value differs.
    void Set(const std::wstring& key, const std::wstring& value);
    void Set(const std::wstring& key, std::uint64_t value);
    void SetEmpty(const std::wstring& key);

    // The string value of `key`; "" when there is no such entry. An entry of another kind throws the
    // logic error "Type mismatch on get value (type is string)".
    std::wstring GetString(const std::wstring& key) const;

    bool Modified() const { return modified_; }
    void ClearModified() { modified_ = false; }
    const std::map<std::wstring, Value>& Entries() const { return entries_; }

    // The serialised form (see above).
    std::string Serialize() const;

    // Reads a serialised form. Text that does not start with a number gives an empty store; another
    // first number throws "Serialization version number incorrect (possible i/o error or corrupt
    // file)". Entries are read until only white space is left; a bad entry throws "Unable to read
    // length of serialized string from stream", "String length in bytes is not a multiple of
    // character size", "String length is larger than max_buf_size", "Unable to read serialized
    // string from stream", "Unknown variant type", "Unable to read uint64 value from stream", or
    // (a key repeated with another kind) the logic error "Type mismatch". The result is unmodified.
    static KeyValueStore Deserialize(std::string_view bytes);

private:
    void Put(const std::wstring& key, Value value);

    std::map<std::wstring, Value> entries_;
    bool modified_ = false;
};

// True for the characters a key may not contain (ASCII and Unicode white space).
bool IsWhiteSpace(wchar_t c);

}  // namespace SKVS
