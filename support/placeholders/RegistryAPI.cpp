/*
 * Reads one HKEY_LOCAL_MACHINE string value into a fixed 260-unit buffer and converts it to a wide
 * string, mapping every failure to kRegistryValueMissing.
 */
#include "support/placeholders/RegistryAPI.h"

#include <cstring>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

namespace Mantle {
namespace {

constexpr DWORD kMaxChars = 260;

}  // namespace

std::uint32_t RegistryAPI::GetLocalMachineString(const std::wstring& subKey, const std::wstring& valueName,
                                                 std::wstring& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return kRegistryValueMissing;
    char16_t buffer[kMaxChars] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    // A value larger than the 520-byte buffer fails the query rather than being truncated.
    const LSTATUS rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return kRegistryValueMissing;
    const std::size_t units = size / 2;
    // Example: "abc" stored with its NUL is 8 bytes, which is 4 units with the last unit 0. The
    // text is then measured up to its first NUL.
    if (size % 2 != 0 || units == 0 || buffer[units - 1] != u'\0') return kRegistryValueMissing;
    const std::u16string_view text(buffer, std::char_traits<char16_t>::length(buffer));
    auto wide = Lodestar::Text::TryUtf16ToWide(text);
    if (!wide) return kRegistryValueMissing;
    value = std::move(*wide);
    return 0;
}

}  // namespace Mantle
