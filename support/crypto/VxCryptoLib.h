// The library-level entry points of VxCryptoLib: the one-time start-up and the two calls that set
// up a symmetric cipher with the caller's key and vector buffers.
//
// StartUp runs once per process (thread-safe) and always succeeds; every algorithm class runs it
// before its first use. Initialize and SetKeyIV are called by the cipher's owner, one thread at a
// time per cipher. Failure: the status codes of CryptoStatus.h.
#pragma once

#include <cstdint>
#include <vector>

#include "support/crypto/CryptoStatus.h"
#include "support/crypto/VxCryptoSymmetricWin.h"

namespace VxCryptoLib {

void StartUp();

// Initialises `cipher` and, on success, resizes `key` and `iv` to the cipher's key and vector
// sizes (16 and 16), filled with zeros, for the caller to write its key and vector into.
VxStatus Initialize(CVxCryptoSymmetricWin& cipher, std::vector<std::uint8_t>& key, std::vector<std::uint8_t>& iv);

// Hands the buffers to the cipher; each must have exactly the cipher's size, else
// kInvalidParameter. The buffers must outlive the cipher's use and stay unchanged.
VxStatus SetKeyIV(CVxCryptoSymmetricWin& cipher, const std::vector<std::uint8_t>& key,
                  const std::vector<std::uint8_t>& iv);

}  // namespace VxCryptoLib
