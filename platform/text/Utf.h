// Conversions between UTF-8, UTF-16 and wide strings (std::wstring, UTF-32 on Linux).
//
// Wide strings are the system's own text type. UTF-16 is used where a wire or a file fixes it
// (message bus strings, log files, event payloads); UTF-8 is used for the console and POSIX file
// names. Every function is pure and thread-safe.
//
// Failure: the plain functions never fail; invalid input (bad UTF-8 sequences, lone surrogates,
// code points above U+10FFFF) becomes U+FFFD. The Try* variants return std::nullopt instead, for
// callers that must refuse bad input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Lodestar::Text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

std::wstring Utf8ToWide(std::string_view utf8);
std::optional<std::wstring> TryUtf8ToWide(std::string_view utf8);

std::string WideToUtf8(std::wstring_view wide);
// Refuses wide text holding surrogate code points or values beyond U+10FFFF.
std::optional<std::string> TryWideToUtf8(std::wstring_view wide);

std::u16string WideToUtf16(std::wstring_view wide);
std::wstring Utf16ToWide(std::u16string_view utf16);
std::optional<std::wstring> TryUtf16ToWide(std::u16string_view utf16);

std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 little-endian bytes of a wide string, for files and wire formats that fix that encoding.
std::string WideToUtf16LeBytes(std::wstring_view wide);
// Reads UTF-16LE bytes; an odd trailing byte is ignored.
std::wstring Utf16LeBytesToWide(std::string_view bytes);

}  // namespace Lodestar::Text
