/*
 * Turns a KeyValueStore into its serialised text and back, and checks keys and values as they go
 * in. Put is the only way Set and SetEmpty change a store, so the white-space and kind checks and
 * the modified flag all live there. Serialize writes each entry as a length-prefixed key, a kind
 * word and a value. Deserialize walks the same text with Reader, a cursor over a string_view that
 * reads decimals, words and raw bytes. Reader holds no copy of the bytes, so the text must outlive
 * it. Deserialize fills the map directly and does not go through Put, so a freshly read store is
 * never marked modified.
 */
#include "plugins/webcache/KeyValueStore.h"

#include <limits>
#include <stdexcept>

#include "platform/text/Utf.h"

namespace SKVS {
namespace {

constexpr const char* kWrongVersion = "Serialization version number incorrect (possible i/o error or corrupt file)";

// Only the six ASCII white-space bytes count when reading the serialised form. Keys and strings
// are skipped over by their byte length, so a space byte inside UTF-16LE text never ends a word.
bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A cursor over the serialised bytes, reading as a formatted input stream does: numbers and words
// after white space, raw bytes where the format says so.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    void SkipSpace() {
        while (pos_ < bytes_.size() && IsAsciiSpace(bytes_[pos_])) ++pos_;
    }
    bool AtEnd() const { return pos_ >= bytes_.size(); }

    // A signed decimal that fits 32 bits, after white space.
    bool ReadInt32(std::int64_t& value) {
        SkipSpace();
        bool negative = false;
        // Only the sign is consumed here; the digits and the range check follow.
        if (pos_ < bytes_.size() && (bytes_[pos_] == '+' || bytes_[pos_] == '-')) negative = bytes_[pos_++] == '-';
        std::uint64_t magnitude = 0;
        // A magnitude of 2147483648 is allowed only with a minus sign: "-2147483648" reads,
        // "2147483648" returns false. So does a sign with no digits after it.
        if (!ReadDigits(magnitude) || magnitude > 0x80000000ull || (!negative && magnitude > 0x7FFFFFFFull))
            return false;
        value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        return true;
    }

    // An unsigned decimal that fits 64 bits, after white space.
    bool ReadUInt64(std::uint64_t& value) {
        SkipSpace();
        return ReadDigits(value);
    }

    // A word: the bytes up to the next white space, after white space.
    std::string_view ReadWord() {
        SkipSpace();
        const std::size_t start = pos_;
        while (pos_ < bytes_.size() && !IsAsciiSpace(bytes_[pos_])) ++pos_;
        return bytes_.substr(start, pos_ - start);
    }

    // A length-prefixed UTF-16LE string: the length, one separator byte, the bytes.
    std::wstring ReadString() {
        std::uint64_t length = 0;
        if (!ReadUInt64(length)) throw std::runtime_error("Unable to read length of serialized string from stream");
        if (length % 2 != 0) throw std::runtime_error("String length in bytes is not a multiple of character size");
        if (length > kMaxBufSize) throw std::runtime_error("String length is larger than max_buf_size");
        // The AtEnd test comes first, so the subtraction cannot wrap. With 5 bytes left after the
        // length digits, a length of 4 fits (the separator and 4 bytes) and a length of 6 throws.
        if (AtEnd() || bytes_.size() - pos_ - 1 < length)
            throw std::runtime_error("Unable to read serialized string from stream");
        ++pos_;  // the separator
        // The bytes are taken as they stand, with no search for white space. A string may
        // therefore contain any byte values.
        const std::string_view text = bytes_.substr(pos_, static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        return Lodestar::Text::Utf16LeBytesToWide(text);
    }

private:
    // Reads the longest run of decimal digits at the cursor. On overflow it still moves past every
    // digit, but it returns false and leaves `value` unchanged. For example,
    // "18446744073709551615" fits, while "18446744073709551616" overflows on its last digit.
    bool ReadDigits(std::uint64_t& value) {
        const std::size_t start = pos_;
        std::uint64_t result = 0;
        bool overflow = false;
        while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
            const auto digit = static_cast<std::uint64_t>(bytes_[pos_] - '0');
            // This test is done before the multiply, so it catches the run of digits going past 64
            // bits even though the unsigned arithmetic itself would just wrap.
            if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
            result = result * 10 + digit;
            ++pos_;
        }
        if (pos_ == start || overflow) return false;
        value = result;
        return true;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// The length prefix is the UTF-16LE byte count, twice the number of UTF-16 units. The key L"ab" is
// written as "4 " followed by its 4 bytes.
void AppendString(std::string& out, std::wstring_view text) {
    const std::string bytes = Lodestar::Text::WideToUtf16LeBytes(text);
    out += std::to_string(bytes.size());
    out += ' ';
    out += bytes;
}

// Compares which alternative each variant holds: 0 for empty, 1 for string, 2 for uint64.
bool SameKind(const Value& a, const Value& b) { return a.index() == b.index(); }

}  // namespace

// Covers the six ASCII white-space characters, the listed Unicode spaces and, in the default
// branch, the range 0x2000 to 0x200A. For example, 0x2009 is white space, while 0x200B is not.
bool IsWhiteSpace(wchar_t c) {
    switch (c) {
    case L' ':
    case L'\t':
    case L'\n':
    case L'\v':
    case L'\f':
    case L'\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Every character of the key is checked before anything changes. A rejected key or a kind mismatch
// therefore leaves the entries and the modified flag untouched.
void KeyValueStore::Put(const std::wstring& key, Value value) {
    for (wchar_t c : key) {
        if (IsWhiteSpace(c)) throw std::runtime_error("Key cannot contain whitespace character(s)");
    }
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        entries_.emplace(key, std::move(value));
        modified_ = true;
        return;
    }
    // A key keeps the kind it was first given. Storing a number under a key that holds a string
    // throws instead of replacing the value.
    if (!SameKind(it->second, value)) throw std::logic_error("Type mismatch");
    // Writing an equal value again leaves the store unmodified, so a save can be skipped.
    if (it->second != value) {
        it->second = std::move(value);
        modified_ = true;
    }
}

// Each Set overload wraps its argument in a Value and passes it to Put, which does all the
// checking.
void KeyValueStore::Set(const std::wstring& key, const std::wstring& value) { Put(key, value); }

void KeyValueStore::Set(const std::wstring& key, std::uint64_t value) { Put(key, value); }

void KeyValueStore::SetEmpty(const std::wstring& key) { Put(key, std::monostate{}); }

std::wstring KeyValueStore::GetString(const std::wstring& key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::wstring();
    // An entry that is empty or holds a number throws here; only a missing key gives "".
    if (const auto* text = std::get_if<std::wstring>(&it->second)) return *text;
    throw std::logic_error("Type mismatch on get value (type is string)");
}

std::string KeyValueStore::Serialize() const {
    // The version comes first, followed by the entries in map order. The key L"a" holding the
    // uint64 5 adds "2 ", then the bytes 'a' and 0, then " uint64 5 ".
    std::string out = std::to_string(kFormatVersion);
    out += ' ';
    for (const auto& [key, value] : entries_) {
        AppendString(out, key);
        out += ' ';
        if (const auto* text = std::get_if<std::wstring>(&value)) {
            out += "string ";
            AppendString(out, *text);
        } else if (const auto* number = std::get_if<std::uint64_t>(&value)) {
            out += "uint64 ";
            out += std::to_string(*number);
            out += ' ';  // keeps the number apart from the next entry's length
        } else {
            out += "empty ";
        }
    }
    return out;
}

KeyValueStore KeyValueStore::Deserialize(std::string_view bytes) {
    KeyValueStore store;
    Reader reader(bytes);
    std::int64_t version = 0;
    // A first token that is not a decimal, or that does not fit 32 bits, gives an empty store
    // rather than an error.
    if (!reader.ReadInt32(version)) return store;
    if (version != kFormatVersion) throw std::runtime_error(kWrongVersion);
    for (;;) {
        // White space is skipped before the end test, so trailing spaces or newlines end the loop
        // instead of starting another entry.
        reader.SkipSpace();
        if (reader.AtEnd()) break;
        std::wstring key = reader.ReadString();
        const std::string_view kind = reader.ReadWord();
        // For "empty" the value stays default-constructed, which holds std::monostate.
        Value value;
        if (kind == "string") {
            value = reader.ReadString();
        } else if (kind == "uint64") {
            std::uint64_t number = 0;
            if (!reader.ReadUInt64(number)) throw std::runtime_error("Unable to read uint64 value from stream");
            value = number;
        } else if (kind != "empty") {
            throw std::runtime_error("Unknown variant type");
        }
        // If the same key appears more than once with the same kind, the later value wins. If it
        // appears with a different kind, it throws just as Put would.
        const auto it = store.entries_.find(key);
        if (it == store.entries_.end()) {
            store.entries_.emplace(std::move(key), std::move(value));
        } else if (!SameKind(it->second, value)) {
            throw std::logic_error("Type mismatch");
        } else {
            it->second = std::move(value);
        }
    }
    return store;
}

}  // namespace SKVS
