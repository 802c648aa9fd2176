/*
 * Converts text between UTF-8, UTF-16 and wide strings by decoding the source into code points
 * (DecodeUtf8, DecodeUtf16, or a cast of each wchar_t) and encoding each one with AppendUtf8,
 * AppendUtf16 or a direct wchar_t push. Each wchar_t is treated as one whole code point. The plain
 * functions put kReplacementChar in place of bad input, while the Try variants return nullopt at
 * the first bad unit. Conversions between UTF-16 and wide strings first copy a leading run of
 * units below U+10000 that are not surrogates, then decode only the rest.
 */
#include "platform/text/Utf.h"

namespace Lodestar::Text {
namespace {

// True only for Unicode scalar values: at most U+10FFFF and outside the surrogate range U+D800 to
// U+DFFF.
bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// How many leading units of `text` are each a whole character below U+10000 (no surrogate): they
// convert between UTF-16 and wide strings unit for unit.
template <class View>
std::size_t PlainPrefix(View text) {
    std::size_t i = 0;
    for (const auto unit : text) {
        const auto c = static_cast<char32_t>(unit);
        // Stops at the first surrogate or value above U+FFFF; for example, a wide U+1F600 ends the
        // prefix because UTF-16 needs two units for it.
        if (c >= 0xD800 && (c <= 0xDFFF || c > 0xFFFF)) break;
        ++i;
    }
    return i;
}

// Decodes one code point from UTF-8 at `pos`; returns false on an invalid sequence, in which case
// `pos` advances past the maximal invalid subpart (one or more bytes).
bool DecodeUtf8(std::string_view s, size_t& pos, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        out = b0;
        ++pos;
        return true;
    }
    size_t need;
    char32_t cp;
    char32_t min;
    // Lead bytes C0 and C1 are absent because they could only start overlong two-byte forms;
    // continuation bytes 80 to BF and bytes F5 and above fall to the else branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // An invalid lead byte is one error of one byte.
        ++pos;
        return false;
    }
    size_t i = pos + 1;
    for (size_t k = 0; k < need; ++k, ++i) {
        // Truncated at the end: the lead and the continuation bytes seen so far are skipped
        // together, so "E2 82" at the end yields one U+FFFD.
        if (i >= s.size()) {
            pos = i;
            return false;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        // pos stops on the offending byte rather than past it, so the next call decodes that byte
        // anew.
        if ((b & 0xC0) != 0x80) {
            pos = i;
            return false;
        }
        if (k == 0) {
            // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
            unsigned char lo = 0x80, hi = 0xBF;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
            // For example, E0 80 would start an overlong form; pos then points at the 80, so E0
            // alone is one error and 80 becomes a second one.
            if (b < lo || b > hi) {
                pos = i;
                return false;
            }
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    if (cp < min || !IsScalar(cp)) return false;
    out = cp;
    return true;
}

// The byte count follows the value's range; for example, U+20AC (below 0x10000) becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (!IsScalar(c)) c = kReplacementChar;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (!IsScalar(c)) c = kReplacementChar;
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // For example, U+1F600 minus 0x10000 is 0xF600, which gives D83D and DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Decodes UTF-16; returns false at the first lone surrogate when `strict`.
template <class Sink>
bool DecodeUtf16(std::u16string_view s, bool strict, Sink&& sink) {
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // Only a high surrogate followed directly by a low one combines; a high surrogate at the
        // end or a lone low surrogate takes the next branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (strict) return false;
            c = kReplacementChar;
        }
        sink(c);
    }
    return true;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t c;
        // Each DecodeUtf8 call consumes at least one byte, so the loop ends and each invalid
        // subpart yields exactly one U+FFFD.
        out.push_back(static_cast<wchar_t>(DecodeUtf8(utf8, pos, c) ? c : kReplacementChar));
    }
    return out;
}

std::optional<std::wstring> TryUtf8ToWide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t c;
        // Any invalid sequence refuses the whole input.
        if (!DecodeUtf8(utf8, pos, c)) return std::nullopt;
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) AppendUtf8(out, static_cast<char32_t>(w));
    return out;
}

std::optional<std::string> TryWideToUtf8(std::wstring_view wide) {
    for (wchar_t w : wide) {
        // Checked in advance, so WideToUtf8 below never has to substitute.
        if (!IsScalar(static_cast<char32_t>(w))) return std::nullopt;
    }
    return WideToUtf8(wide);
}

std::u16string WideToUtf16(std::wstring_view wide) {
    const std::size_t plain = PlainPrefix(wide);
    // The plain prefix is copied unit for unit; text made up only of such units returns here.
    std::u16string out(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(plain));
    if (plain == wide.size()) return out;
    out.reserve(wide.size());
    for (wchar_t w : wide.substr(plain)) AppendUtf16(out, static_cast<char32_t>(w));
    return out;
}

std::wstring Utf16ToWide(std::u16string_view utf16) {
    const std::size_t plain = PlainPrefix(utf16);
    std::wstring out(utf16.begin(), utf16.begin() + static_cast<std::ptrdiff_t>(plain));
    if (plain == utf16.size()) return out;
    out.reserve(utf16.size());
    // The prefix stops before any surrogate, so a surrogate pair is never split between the copied
    // part and the decoded part.
    DecodeUtf16(utf16.substr(plain), false, [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
    return out;
}

std::optional<std::wstring> TryUtf16ToWide(std::u16string_view utf16) {
    std::wstring out;
    out.reserve(utf16.size());
    // Strict decoding over the whole input, with no prefix copy.
    if (!DecodeUtf16(utf16, true, [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); })) {
        return std::nullopt;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    DecodeUtf16(utf16, false, [&](char32_t c) { AppendUtf8(out, c); });
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t c;
        AppendUtf16(out, DecodeUtf8(utf8, pos, c) ? c : kReplacementChar);
    }
    return out;
}

std::string WideToUtf16LeBytes(std::wstring_view wide) {
    const std::u16string u = WideToUtf16(wide);
    std::string out;
    out.reserve(u.size() * 2);
    for (char16_t c : u) {
        // Little-endian: low byte first.
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::wstring Utf16LeBytesToWide(std::string_view bytes) {
    std::u16string u;
    u.reserve(bytes.size() / 2);
    // i + 1 < size drops an odd trailing byte.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        u.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return Utf16ToWide(u);
}

}  // namespace Lodestar::Text
