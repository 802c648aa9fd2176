/*
 * Translates registry value types and data between raw bytes and short text forms. kTypes maps
 * known type numbers to names in both directions for TypeName and ParseTypeName. DisplayData
 * renders bytes by type, and ParseData turns text back into that type's bytes. Strings go through
 * UTF-16LE, numbers through the little-endian helpers, and all other types through plain hex
 * digits.
 */
#include "tools/lodestar-reg/RegValueText.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/text/Utf.h"

namespace Lodestar::RegTool {
namespace {

// Both directions scan this table in order. A type not listed prints as REG_UNKNOWN(0x...) and
// cannot be parsed back by name.
constexpr struct {
    DWORD type;
    const char* name;
} kTypes[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

// Compares after ASCII upper-casing, so "reg_sz" matches "REG_SZ". The cast to unsigned char keeps
// toupper defined for bytes above 127.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Decimal, or hex after 0x or 0X. "0x" alone stays decimal and then fails on the 'x'. A value
// above max is refused: 0x100000000 with max 0xFFFFFFFF fails, and more than 64 bits makes
// from_chars report an error.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// Lowest byte first: 0x2a in 4 bytes gives 2a 00 00 00.
std::string LittleEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// Reads at most the first 8 bytes, lowest first.
std::uint64_t FromLittleEndian(const std::string& bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return v;
}

}  // namespace

std::string TypeName(DWORD type) {
    for (const auto& t : kTypes)
        if (t.type == type) return t.name;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "REG_UNKNOWN(0x%X)", static_cast<unsigned>(type));
    return buffer;
}

std::optional<DWORD> ParseTypeName(std::string_view name) {
    for (const auto& t : kTypes)
        if (EqualsIgnoringCase(name, t.name)) return t.type;
    return std::nullopt;
}

std::string Utf16Bytes(std::string_view utf8) { return Text::WideToUtf16LeBytes(Text::Utf8ToWide(utf8)); }

std::string Utf8Text(std::string_view utf16Bytes) { return Text::WideToUtf8(Text::Utf16LeBytesToWide(utf16Bytes)); }

std::string DisplayData(DWORD type, const std::string& bytes) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        // Stops at the first NUL, so neither the terminator nor anything after it is shown.
        std::string text = Utf8Text(bytes);
        return text.substr(0, text.find('\0'));
    }
    case REG_MULTI_SZ: {
        std::string text = Utf8Text(bytes);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        std::string out;
        for (char c : text) out += c == '\0' ? std::string("\\0") : std::string(1, c);
        return out;
    }
    case REG_DWORD:
    case REG_QWORD:
        // A DWORD or QWORD of the wrong size falls through to the hex dump.
        if (bytes.size() == (type == REG_DWORD ? 4u : 8u)) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(FromLittleEndian(bytes)));
            return buffer;
        }
        [[fallthrough]];
    default: {
        // Upper-case digits with no separators, which is the form the default case of ParseData
        // reads back.
        static const char* digits = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    }
}

std::optional<std::string> ParseData(DWORD type, std::string_view data) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // The text must be valid UTF-8 and gets a two-byte terminator.
        if (!Text::TryUtf8ToWide(data)) return std::nullopt;
        return Utf16Bytes(data) + std::string(2, '\0');
    case REG_MULTI_SZ: {
        if (!Text::TryUtf8ToWide(data)) return std::nullopt;
        std::string out;
        std::size_t start = 0;
        // Splits on the two characters \0, skipping empty pieces, and adds one more terminator at
        // the end. Example: "a\0b" gives a, NUL, b, NUL, NUL in UTF-16LE, and empty text gives a
        // single terminator.
        while (start <= data.size() && !data.empty()) {
            const std::size_t end = std::min(data.find("\\0", start), data.size());
            if (end > start) out += Utf16Bytes(data.substr(start, end - start)) + std::string(2, '\0');
            start = end + 2;
        }
        return out + std::string(2, '\0');
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
        const auto value = ParseNumber(data, 0xFFFFFFFFull);
        if (!value) return std::nullopt;
        std::string bytes = LittleEndian(*value, 4);
        // The big-endian type stores the same number with its bytes reversed.
        if (type == REG_DWORD_BIG_ENDIAN) bytes = std::string(bytes.rbegin(), bytes.rend());
        return bytes;
    }
    case REG_QWORD: {
        const auto value = ParseNumber(data, ~0ull);
        if (!value) return std::nullopt;
        return LittleEndian(*value, 8);
    }
    default: {
        // Any other type takes an even number of hex digits, two per byte. from_chars accepts
        // either case, so DisplayData's output parses back.
        if (data.size() % 2 != 0) return std::nullopt;
        std::string out;
        for (std::size_t i = 0; i < data.size(); i += 2) {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(data.data() + i, data.data() + i + 2, value, 16);
            if (ec != std::errc() || end != data.data() + i + 2) return std::nullopt;
            out += static_cast<char>(value);
        }
        return out;
    }
    }
}

}  // namespace Lodestar::RegTool
