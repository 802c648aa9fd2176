// P-256 keys as OpenSSL objects, from and to the raw forms the signer uses: a public key is X then
// Y (32 bytes each, big-endian), a private key the scalar d (32 bytes, big-endian).
//
// Internal to support/crypto. Pure functions, any thread. Failure: a null key or false; a point
// that is not on the curve, or a scalar outside 1..n-1, is refused.
#pragma once

#include <cstdint>

#include "support/crypto/OpenSslHandles.h"

namespace VxCryptoLib::detail {

inline constexpr const char* kP256GroupName = "prime256v1";

// A public key from X||Y (64 bytes).
EvpPkey MakePublicKey(const std::uint8_t* xy);
// A key pair from d (32 bytes); the public point is computed from d.
EvpPkey MakePrivateKey(const std::uint8_t* d);
// True when `key` is an EC key on P-256.
bool IsP256Key(const EVP_PKEY* key);
// X||Y of a P-256 key into 64 bytes.
bool ExtractPublicKey(const EVP_PKEY* key, std::uint8_t* xy);
// d of a P-256 key pair into 32 bytes.
bool ExtractPrivateKey(const EVP_PKEY* key, std::uint8_t* d);

}  // namespace VxCryptoLib::detail
