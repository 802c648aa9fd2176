// P-256 keys in PEM files, for the signing tool and tests: reads a private key (PKCS#8 or the
// "EC PRIVATE KEY" form) or a public key (SubjectPublicKeyInfo) into the raw forms the signer uses,
// and writes them back as PKCS#8 and SubjectPublicKeyInfo PEM.
//
// Pure functions, any thread. Failure: nullopt or an empty text (not PEM, not an EC key, another
// curve, an invalid point or scalar).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace VxCryptoLib {

std::optional<std::array<std::uint8_t, 32>> PrivateKeyFromPem(std::string_view pem);  // d
std::optional<std::array<std::uint8_t, 64>> PublicKeyFromPem(std::string_view pem);   // X||Y
std::string PrivateKeyToPem(const std::array<std::uint8_t, 32>& d);
std::string PublicKeyToPem(const std::array<std::uint8_t, 64>& xy);

}  // namespace VxCryptoLib
