// Key material fixed in the program at configure time (never read at run time): the P-256 public
// key that signed scripts and signed update files are checked against. CMake takes it from the PEM
// file named by the cache variable LODESTAR_SIGNING_PUBLIC_KEY (by default the demo key under
// examples/keys/; a production build names its own).
//
// Constant data, any thread.
#pragma once

#include <array>
#include <cstdint>

namespace VxCryptoLib {

// X then Y, 32 bytes each, big-endian.
const std::array<std::uint8_t, 64>& BuiltInPublicKey();

}  // namespace VxCryptoLib
