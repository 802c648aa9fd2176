// KeySecurity: the security descriptor of a registry key as this registry keeps it, read and
// written with RegGetKeySecurity / RegSetKeySecurity (DACL_SECURITY_INFORMATION).
//
// The only entry a key's access list can carry besides its hive file's own owner and modes is
// "Everyone: full access" (inherited by subkeys created later). Its meaning on this platform: a
// process that is neither root nor the owner of the hive's file may write exactly the keys that
// carry the entry; setting it on any key of a hive opens that hive's files for writing by group and
// others (mode g+rw,o+rw), and clearing the last one takes that write permission away again. Only
// the owner of the hive file (or root) may change it.
//
// A descriptor is 8 bytes: the tag 'LSD1' and the access mask granted to Everyone (GENERIC_ALL or
// 0), both little-endian. Plain data, any thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/registry/RegistryTypes.h"

namespace Lodestar::Registry {

inline constexpr std::uint32_t kKeySecurityTag = 0x3144534C;  // "LSD1"
inline constexpr DWORD kKeySecuritySize = 8;

struct KeySecurity {
    std::uint32_t tag = kKeySecurityTag;
    std::uint32_t everyoneAccess = 0;  // GENERIC_ALL when Everyone has full access
};
static_assert(sizeof(KeySecurity) == kKeySecuritySize);

// Reads a descriptor; false when `bytes` is not one (null, too short or another tag).
inline bool ReadKeySecurity(const void* bytes, std::size_t size, KeySecurity& out) {
    if (bytes == nullptr || size < kKeySecuritySize) return false;
    std::memcpy(&out, bytes, kKeySecuritySize);
    return out.tag == kKeySecurityTag;
}

}  // namespace Lodestar::Registry
