// Mantle::internal::CObfuscatedRegKeyImpl: a registry key implementation that keeps every value
// in an obfuscated form, so that casual readers of the registry do not see it in clear text.
// Obfuscation, not encryption: anyone with this code can read the values back.
//
// A value written through it is stored under its own name as REG_BINARY:
//
//   offset  size  field
//        0     4  tag "LSOB"
//        4     1  format version (1)
//        5     1  flags: bit 0 = text kept as UTF-8 (the narrow code page) instead of UTF-16
//        6     2  zero
//        8     4  the value's own type (REG_SZ, REG_DWORD, ...)
//       12     4  length of the payload that follows the header
//       16     8  seed, fresh for every write
//       24     4  FNV-1a checksum of the payload before scrambling
//       28     4  FNV-1a checksum of bytes 0 to 27
//       32     n  payload XORed with a keystream (splitmix64 seeded from the seed)
//
// REG_SZ and REG_MULTI_SZ data are turned into UTF-8 before scrambling when that round-trips
// exactly, and back into UTF-16 when read; other data are kept as they are. Reading reports the
// stored type and data, so values written by the program read back unchanged. A blob that is not
// REG_BINARY, shorter than the header, with a header or checksum that does not match, reads as
// ERROR_INVALID_DATA (13); a buffer too small gives ERROR_MORE_DATA (234) with the size needed.
//
// Same threading and ownership as CRegKeyImpl. Nothing throws.
#pragma once

#include <optional>
#include <string>

#include "support/registry/RegKeyImpl.h"

namespace Mantle::internal {

class CObfuscatedRegKeyImpl : public CRegKeyImpl {
public:
    LONG QueryValue(const wchar_t* name, DWORD* type, void* data, ULONG* size) override;
    LONG SetValue(const wchar_t* name, DWORD type, const void* data, ULONG size) override;

    // The stored form of a value, and back (nullopt for a damaged blob). Exposed for tests.
    static std::string Obfuscate(DWORD type, const void* data, std::size_t size, std::uint64_t seed);
    static std::optional<std::string> Reveal(const std::string& blob, DWORD& type);
};

}  // namespace Mantle::internal
