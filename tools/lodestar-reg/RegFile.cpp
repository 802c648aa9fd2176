/*
 * Converts between a list of registry keys with their values and the text of a .reg file.
 * WriteRegFile writes a bracketed line per key and one line per value, chosen by ValueLine among a
 * quoted string, a dword or a hex list. It then encodes the whole text as UTF-16LE behind a
 * byte-order mark. ReadRegFile decodes the bytes to UTF-8, splits and trims lines, joins hex
 * continuations and requires the header first. It then starts a key at each bracket line and
 * passes every other line to ParseValue, which fills the most recent key. Quote/Unquote and
 * HexList/ParseHex are paired writers and readers.
 */
#include "tools/lodestar-reg/RegFile.h"

#include <charconv>
#include <cstdio>

#include "platform/text/Utf.h"
#include "tools/lodestar-reg/RegValueText.h"

namespace Lodestar::RegTool {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// HexList breaks before a line would pass 78 characters, so each written line with its trailing
// backslash stays within 79.
constexpr std::size_t kLineWidth = 80;

// Escapes only backslash and double quote; every other character, newlines included, is copied as
// it is. Unquote undoes exactly this, since its backslash makes the next character literal.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// REG_SZ data that the quoted form gives back exactly: valid text, one NUL at the end only.
std::optional<std::string> PlainText(const std::string& bytes) {
    // Bytes are read as little-endian UTF-16 units. Fewer than 2 bytes or an odd count cannot end
    // in a whole NUL unit. Example: 41 00 00 00 gives "A". 41 00 00 00 00 00 still holds a NUL
    // after the terminator is removed, so it is refused and later written as a hex list.
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    if (units.back() != u'\0') return std::nullopt;
    units.pop_back();
    if (units.find(u'\0') != std::u16string::npos) return std::nullopt;
    // Units that are not valid UTF-16, such as a lone surrogate, fail here. They too fall back to
    // a hex list, so the bytes are written back unchanged.
    auto wide = Text::TryUtf16ToWide(units);
    if (!wide) return std::nullopt;
    return Text::WideToUtf8(*wide);
}

// line already holds the name and the type prefix. Each byte is added as two lowercase digits,
// comma-separated. Before an item would pass 78 characters, the line ends with a backslash and
// CRLF and the next line starts with two spaces. Empty bytes leave just the prefix, such as
// "hex:".
std::string HexList(std::string line, const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::string item{digits[c >> 4], digits[c & 15]};
        if (i + 1 < bytes.size()) item += ',';
        if (line.size() + item.size() > kLineWidth - 2) {
            out += line + "\\\r\n";
            line = "  ";
        }
        line += item;
    }
    return out + line;
}

// A REG_SZ that PlainText cannot reproduce, or a REG_DWORD that is not exactly 4 bytes, falls
// through to the generic hex(type) form. Reading that form back keeps both the type and the bytes.
std::string ValueLine(const RegFileValue& v) {
    std::string line = v.name.empty() ? std::string("@") : Quote(v.name);
    line += '=';
    if (v.remove) return line + "-";
    if (v.type == REG_SZ) {
        if (auto text = PlainText(v.bytes)) return line + Quote(*text);
    }
    if (v.type == REG_DWORD && v.bytes.size() == 4) {
        std::uint32_t value = 0;
        // The bytes are little-endian: 2a 00 00 00 gives dword:0000002a.
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(v.bytes[i])) << (8 * i);
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", value);
        return line + buffer;
    }
    if (v.type == REG_BINARY) return HexList(line + "hex:", v.bytes);
    char prefix[24];
    // The type number is printed in lowercase hex without padding: 7 gives "hex(7):" and 11 gives
    // "hex(b):".
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(v.type));
    return HexList(line + prefix, v.bytes);
}

// Text of the file as UTF-8; nullopt when it is neither UTF-16LE with a mark nor UTF-8.
std::optional<std::string> DecodeText(const std::string& bytes) {
    // Only the FF FE mark selects UTF-16LE, and an odd last byte after it is dropped by the
    // division. Other input must be valid UTF-8; a UTF-8 byte-order mark is removed first.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string units((bytes.size() - 2) / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                             (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        auto wide = Text::TryUtf16ToWide(units);
        if (!wide) return std::nullopt;
        return Text::WideToUtf8(*wide);
    }
    std::string_view text(bytes);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!Text::TryUtf8ToWide(text)) return std::nullopt;
    return std::string(text);
}

// Strips spaces and tabs at both ends and carriage returns at the end, so CRLF text split on '\n'
// leaves no '\r' behind.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Reads a quoted string at the start of `s`; advances past it.
std::optional<std::string> Unquote(std::string_view& s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else if (s[i] == '"') {
            s.remove_prefix(i + 1);
            return out;
        } else {
            out += s[i];
        }
    }
    return std::nullopt;
}

// Each comma-separated item, once trimmed, must be one or two hex digits. An empty list gives no
// bytes, but an empty item or a trailing comma is an error. Example: "01, ff" gives 01 ff;
// "01,,02" and "01," fail.
std::optional<std::string> ParseHex(std::string_view list) {
    std::string out;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = Trim(list.substr(0, comma));
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value, 16);
        if (item.empty() || item.size() > 2 || ec != std::errc() || end != item.data() + item.size())
            return std::nullopt;
        out += static_cast<char>(value);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
        if (Trim(list).empty()) return std::nullopt;
    }
    return out;
}

// Expects a non-empty line; ReadRegFile skips empty ones. On failure error holds only the reason,
// and the caller adds the line number.
bool ParseValue(std::string_view line, RegFileValue& value, std::string& error) {
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else {
        auto name = Unquote(line);
        if (!name) {
            error = "a value name must be quoted or @";
            return false;
        }
        value.name = *name;
    }
    line = Trim(line);
    if (line.empty() || line.front() != '=') {
        error = "'=' expected after the value name";
        return false;
    }
    line = Trim(line.substr(1));
    if (line == "-") {
        value.remove = true;
        return true;
    }
    if (!line.empty() && line.front() == '"') {
        auto text = Unquote(line);
        if (!text || !Trim(line).empty()) {
            error = "badly quoted string";
            return false;
        }
        value.type = REG_SZ;
        // Stored as UTF-16LE with a two-byte terminator, the form PlainText accepts when the value
        // is written back.
        value.bytes = Utf16Bytes(*text) + std::string(2, '\0');
        return true;
    }
    if (line.starts_with("dword:")) {
        const std::string_view digits = line.substr(6);
        std::uint32_t number = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
        // One to eight hex digits with no prefix. "dword:2a" gives 2a 00 00 00, the little-endian
        // layout ValueLine reads.
        if (digits.empty() || digits.size() > 8 || ec != std::errc() || end != digits.data() + digits.size()) {
            error = "dword: needs up to 8 hex digits";
            return false;
        }
        value.type = REG_DWORD;
        value.bytes.clear();
        for (int i = 0; i < 4; ++i) value.bytes += static_cast<char>(number >> (8 * i));
        return true;
    }
    std::string_view list;
    if (line.starts_with("hex:")) {
        value.type = REG_BINARY;
        list = line.substr(4);
    } else if (line.starts_with("hex(")) {
        const std::size_t close = line.find("):");
        unsigned type = 0;
        const auto [end, ec] =
            std::from_chars(line.data() + 4, line.data() + (close == std::string_view::npos ? 4 : close), type, 16);
        if (close == std::string_view::npos || close == 4 || ec != std::errc() || end != line.data() + close) {
            error = "hex(type): expected";
            return false;
        }
        value.type = type;
        list = line.substr(close + 2);
    } else {
        error = "unknown value data";
        return false;
    }
    auto bytes = ParseHex(list);
    if (!bytes) {
        error = "bad hex list";
        return false;
    }
    value.bytes = std::move(*bytes);
    return true;
}

}  // namespace

std::string WriteRegFile(const std::vector<RegFileKey>& keys) {
    // Keys are written in the given order, unsorted and unmerged, and each section ends with an
    // empty line. The byte-order mark comes first, then the whole text as UTF-16LE, which is what
    // DecodeText looks for.
    std::string text = std::string(kHeader) + "\r\n\r\n";
    for (const auto& key : keys) {
        text += key.remove ? "[-" : "[";
        text += key.path;
        text += "]\r\n";
        for (const auto& value : key.values) text += ValueLine(value) + "\r\n";
        text += "\r\n";
    }
    std::string bytes = "\xFF\xFE";
    return bytes + Utf16Bytes(text);
}

bool ReadRegFile(const std::string& bytes, std::vector<RegFileKey>& keys, std::string& error) {
    const auto text = DecodeText(bytes);
    if (!text) {
        error = "the file is neither UTF-16LE with a byte-order mark nor UTF-8 text";
        return false;
    }
    std::vector<std::string> lines;
    // start <= size makes text ending in '\n' produce a final empty line, which the blank-line
    // skip ignores.
    for (std::size_t start = 0; start <= text->size();) {
        const std::size_t end = std::min(text->find('\n', start), text->size());
        lines.emplace_back(Trim(std::string_view(*text).substr(start, end - start)));
        start = end + 1;
    }
    bool headerSeen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t number = i + 1;
        // A line ending in a backslash is joined with the next only when it contains "=hex", so a
        // quoted string that ends in a backslash is left alone. Errors in a joined line carry the
        // number of its first line.
        std::string line = lines[i];
        // Continuation of a hex list.
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && i + 1 < lines.size())
            line = line.substr(0, line.size() - 1) + lines[++i];
        if (line.empty() || line.front() == ';') continue;
        // The first line that is neither blank nor a comment must be a header, in either form.
        if (!headerSeen) {
            if (line != kHeader && line != "REGEDIT4") {
                error =
                    "line " + std::to_string(number) + ": not a registry file (no \"" + std::string(kHeader) + "\")";
                return false;
            }
            headerSeen = true;
            continue;
        }
        if (line.front() == '[') {
            // size < 3 rejects "[]", but "[-]" passes and yields an empty path marked for
            // deletion.
            if (line.back() != ']' || line.size() < 3) {
                error = "line " + std::to_string(number) + ": a key line must end with ']'";
                return false;
            }
            RegFileKey key;
            std::string_view path(line);
            path = path.substr(1, path.size() - 2);
            if (path.starts_with("-")) {
                key.remove = true;
                path.remove_prefix(1);
            }
            key.path = std::string(path);
            keys.push_back(std::move(key));
            continue;
        }
        // Values attach to the most recent key, and a key marked for deletion takes none.
        if (keys.empty() || keys.back().remove) {
            error = "line " + std::to_string(number) + ": a value outside a key section";
            return false;
        }
        RegFileValue value;
        std::string why;
        if (!ParseValue(line, value, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        keys.back().values.push_back(std::move(value));
    }
    // A file holding only blank and comment lines ends here.
    if (!headerSeen) {
        error = "not a registry file (empty)";
        return false;
    }
    return true;
}

}  // namespace Lodestar::RegTool
