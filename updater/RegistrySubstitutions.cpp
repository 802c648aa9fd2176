#include "updater/RegistrySubstitutions.h"

#include <cstdint>
#include <memory>

#include "platform/text/Utf.h"
#include "support/registry/ObfuscatedRegKey.h"
#include "support/registry/RegKey.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {
namespace {

// HKEY_CURRENT_CONFIG: a predefined handle with no hive here, so opening below it fails.
HKEY const kCurrentConfig = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005});

// Any other name falls through to HKEY_LOCAL_MACHINE rather than failing, including a lower-case
// one such as "hkcu".
HKEY RootOf(const std::wstring& name) {
    if (name == L"HKCU") return HKEY_CURRENT_USER;
    if (name == L"HKCR") return HKEY_CLASSES_ROOT;
    if (name == L"HKCC") return kCurrentConfig;
    if (name == L"HKU") return HKEY_USERS;
    return HKEY_LOCAL_MACHINE;
}

constexpr ULONG kBufferSize = 1024;

}  // namespace

std::wstring CRegistryValueSubstitution::Substitute(const std::wstring& argument, CSubstitutionManager*) {
    HKEY root = HKEY_LOCAL_MACHINE;
    std::wstring keyPart = argument;
    // Only the first '|' splits, so "HKU|S-1|x@v" gives root HKEY_USERS and keyPart "S-1|x@v".
    if (const std::size_t bar = argument.find(L'|'); bar != std::wstring::npos) {
        root = RootOf(argument.substr(0, bar));
        keyPart = argument.substr(bar + 1);
    }
    const std::size_t at = keyPart.find(L'@');
    if (at == std::wstring::npos) {
        UPD_LOG(kUpdaterLevelFailure, L"Delimiter character not found");
        return kUnknownValue;
    }
    const std::wstring path = keyPart.substr(0, at);
    const std::wstring valueName = keyPart.substr(at + 1);

    std::unique_ptr<Mantle::CRegKey> key =
        obfuscated_ ? std::make_unique<Mantle::CObfuscatedRegKey>() : std::make_unique<Mantle::CRegKey>();
    // view_ is OR-ed into the access mask, so a view of 0 leaves the default view.
    if (const LONG result = key->Open(root, path.c_str(), KEY_READ | view_); result != 0) {
        UPD_LOG(kUpdaterLevelInfo, L"Failed to open key %s: %d", path, result);
        return kUnknownValue;
    }
    if (valueName.empty()) {
        UPD_LOG(kUpdaterLevelDetail, L"registry key exists");
        return L"";
    }
    std::uint8_t buffer[kBufferSize] = {};
    // Asking for at most kBufferSize - 1 bytes leaves the zero-filled last byte untouched, and a
    // longer value makes the query fail.
    ULONG size = kBufferSize - 1;
    DWORD type = 0;
    if (const LONG result = key->QueryValue(valueName.c_str(), &type, buffer, &size); result != 0) {
        UPD_LOG(kUpdaterLevelInfo, L"Failed to query key %s: %d", path, result);
        return kUnknownValue;
    }
    // A REG_DWORD of 300, stored as the bytes 2C 01 00 00, gives "44".
    if (type != REG_SZ) return std::to_wstring(buffer[0]);
    std::wstring text =
        Lodestar::Text::Utf16LeBytesToWide(std::string_view(reinterpret_cast<const char*>(buffer), size));
    // Cuts the text at the first NUL, which drops a stored terminator and anything after it.
    if (const std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return text;
}

}  // namespace NBoot::NXmlUpdater
