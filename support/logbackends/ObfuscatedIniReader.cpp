#include "support/logbackends/ObfuscatedIniReader.h"

#include <random>

#include "platform/registry/RegistryTypes.h"
#include "platform/text/Utf.h"
#include "support/registry/ObfuscatedRegKeyImpl.h"

namespace Mantle {

std::optional<std::wstring> CObfuscatedIniReader::Decode(const std::string& bytes) const {
    if (bytes.compare(0, 4, "LSOB") != 0) return CBaseIniReader::Decode(bytes);  // plain text
    DWORD type = 0;
    const auto payload = internal::CObfuscatedRegKeyImpl::Reveal(bytes, type);
    // Rejects other value types and odd byte counts, which cannot hold whole UTF-16 units.
    if (!payload || type != REG_SZ || payload->size() % 2 != 0) return std::nullopt;
    return Lodestar::Text::Utf16LeBytesToWide(*payload);
}

std::string CObfuscatedIniReader::Encode(const std::wstring& text) const {
    // One engine per thread, so concurrent saves share no generator state.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    const std::string utf16 = Lodestar::Text::WideToUtf16LeBytes(text);
    return internal::CObfuscatedRegKeyImpl::Obfuscate(REG_SZ, utf16.data(), utf16.size(), engine());
}

}  // namespace Mantle
