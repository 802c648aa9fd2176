// Obfuscated registry values are read back from a registry anyone with access may have changed: any
// blob must be revealed or refused cleanly, and a revealed value stored again must read back the
// same (type and data).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/registry/ObfuscatedRegKeyImpl.h"

using Mantle::internal::CObfuscatedRegKeyImpl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DWORD type = 0;
    const auto value = CObfuscatedRegKeyImpl::Reveal(std::string(reinterpret_cast<const char*>(data), size), type);
    if (!value) return 0;
    DWORD typeBack = 0;
    const auto back = CObfuscatedRegKeyImpl::Reveal(
        CObfuscatedRegKeyImpl::Obfuscate(type, value->data(), value->size(), size), typeBack);
    if (!back || typeBack != type || *back != *value) std::abort();
    return 0;
}
