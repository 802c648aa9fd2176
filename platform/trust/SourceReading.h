// Internal to platform/trust: bounded little- and big-endian reads from a ByteSource, and the
// check that a signature blob holds one DER structure followed only by zero padding.
#pragma once

#include <cstdint>
#include <string>

#include "platform/trust/ByteSource.h"
#include "platform/trust/SignatureLocator.h"

namespace Lodestar::Trust::detail {

// Sets `error` and answers false, for the locators' early returns.
inline bool Fail(std::string& error, const char* why) {
    error = why;
    return false;
}

inline bool ReadU16(const ByteSource& file, std::uint64_t offset, std::uint16_t& out) {
    std::uint8_t b[2];
    if (!file.Read(offset, b, sizeof b)) return false;
    out = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

inline bool ReadU32(const ByteSource& file, std::uint64_t offset, std::uint32_t& out) {
    std::uint8_t b[4];
    if (!file.Read(offset, b, sizeof b)) return false;
    out = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
          (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

// `blob` must start with a DER SEQUENCE of definite length that fits in it, followed by at most
// `maxPadding` bytes, all zero. On success `der` is the SEQUENCE's range.
bool FindDerSignature(const ByteSource& file, ByteRange blob, std::uint64_t maxPadding, ByteRange& der,
                      std::string& error);

}  // namespace Lodestar::Trust::detail
