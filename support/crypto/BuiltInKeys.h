// Key material fixed in the program at configure time (never read at run time): the P-256 public
// key that signed scripts and signed update files are checked against, and the file signature
// policy's accepted organisations and pinned root thumbprints. CMake takes them from the cache
// variables LODESTAR_SIGNING_PUBLIC_KEY (a PEM file), LODESTAR_ACCEPTED_ORGANISATIONS and
// LODESTAR_PINNED_ROOT_THUMBPRINTS (lists); the defaults are the demo material under
// examples/keys/, and a production build sets its own.
//
// Constant data, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace VxCryptoLib {

// X then Y, 32 bytes each, big-endian.
const std::array<std::uint8_t, 64>& BuiltInPublicKey();

// UTF-8 names, compared exactly with a file signer's display name. Never empty.
const std::vector<std::string>& AcceptedOrganisations();

// SHA-1 thumbprints of the roots a file signer's chain must end in. Never empty.
const std::vector<std::array<std::uint8_t, 20>>& PinnedRootThumbprints();

}  // namespace VxCryptoLib
