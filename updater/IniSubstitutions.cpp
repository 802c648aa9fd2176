#include "updater/IniSubstitutions.h"

#include <random>

#include "platform/files/FilePath.h"
#include "platform/files/PrivateProfile.h"
#include "platform/text/Utf.h"
#include "support/registry/ObfuscatedRegKeyImpl.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {
namespace {

constexpr std::size_t kMaxValueBytes = 5120;
constexpr std::string_view kObfuscatedPrefix = "4c534f42";  // "LSOB" in hexadecimal

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of an obfuscated value's text; nothing when the text is not one.
std::optional<std::string> ObfuscatedBytes(const std::string& text) {
    // The prefix is compared as digit values, so upper- and lower-case hexadecimal both match.
    if (text.size() < kObfuscatedPrefix.size() || text.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < kObfuscatedPrefix.size(); ++i)
        if (HexDigit(text[i]) != HexDigit(kObfuscatedPrefix[i])) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        // A single non-hex character anywhere makes the whole text count as plain.
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return bytes;
}

// The first `limit` bytes of UTF-8 text, not cutting a character in two.
std::string_view CutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string ObfuscatedIniValue(std::wstring_view text) {
    const std::string units = Lodestar::Text::WideToUtf16LeBytes(text);
    // Two zero bytes end the UTF-16 string, as REG_SZ data is terminated.
    std::string withNul = units + std::string(2, '\0');
    const std::string blob = Mantle::internal::CObfuscatedRegKeyImpl::Obfuscate(
        REG_SZ, withNul.data(), withNul.size(), std::random_device{}() | std::uint64_t{std::random_device{}()} << 32);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : blob) {
        hex.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
    }
    return hex;
}

std::wstring CIniValueSubstitution::Substitute(const std::wstring& argument, CSubstitutionManager*) {
    // The path runs to the first '|', the section to the first '@' after it, and the key is the
    // rest. For example, "a.ini|Main@Name" gives path "a.ini", section "Main" and key "Name".
    const std::size_t bar = argument.find(L'|');
    if (bar == std::wstring::npos) {
        UPD_LOG(kUpdaterLevelFailure, L"Error: No path provided for the ini file");
        return kUnknownValue;
    }
    const std::wstring path = argument.substr(0, bar);
    const std::wstring rest = argument.substr(bar + 1);
    const std::size_t at = rest.find(L'@');
    if (at == std::wstring::npos) {
        UPD_LOG(kUpdaterLevelFailure, L"Error: No section name provided for the ini key");
        return kUnknownValue;
    }
    const std::wstring section = rest.substr(0, at);
    const std::wstring key = rest.substr(at + 1);

    // Every read failure is logged at detail level with the key and gives kUnknownValue.
    auto fail = [&key] {
        UPD_LOG(kUpdaterLevelDetail, L"Unable to read the ini value, key: %s", key);
        return std::wstring(kUnknownValue);
    };
    // The key must survive the conversion to the narrow encoding exactly.
    if (Lodestar::Text::TryUtf8ToWide(Lodestar::Text::WideToUtf8(key)) != key) return fail();

    std::string stored;
    if (Lodestar::Files::ReadPrivateProfileString(Lodestar::Files::ToPosixPath(path), section, key, stored) !=
        Lodestar::Files::ProfileRead::Found)
        return fail();

    const auto blob = ObfuscatedBytes(stored);
    if (blob.has_value() != obfuscated_) UPD_LOG(kUpdaterLevelInfo, L"The obfuscation status does not match");
    if (!blob) return Lodestar::Text::Utf8ToWide(CutUtf8(stored, kMaxValueBytes));

    DWORD type = 0;
    const auto payload = Mantle::internal::CObfuscatedRegKeyImpl::Reveal(*blob, type);
    if (!payload) return fail();
    if (type != REG_SZ) {
        UPD_LOG(kUpdaterLevelDetail, L"Type is not a string");
        return fail();
    }
    std::wstring text = Lodestar::Text::Utf16LeBytesToWide(*payload);
    if (const std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return text;
}

}  // namespace NBoot::NXmlUpdater
