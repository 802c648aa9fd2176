// The signature trailer that signed scripts and signed update files end with: a comment holding
// the ECDSA P-256 signature (r then s) of every byte before it, as 128 hexadecimal digits.
//
//   <signed content> <opening: 4 bytes> <128 hex digits> <closing: 2 bytes>      e.g. "\n/* ...*/"
//   <signed content> <opening: 6 bytes> <128 hex digits> "-->"                   e.g. "\n<!-- ...-->"
//
// The pieces are found by length alone; only a final "-->" selects the longer form. Pure
// functions, any thread; failures are false, nullopt or a status, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/crypto/CryptoStatus.h"

namespace VxCryptoLib {

inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kSignatureHexLength = 2 * kSignatureBytes;

struct SignatureTrailer {
    std::size_t signedLength;  // bytes of signed content before the trailer
    std::size_t hexOffset;     // offset of the first hexadecimal digit
};

// The trailer of `text`; nullopt when the text is too short to hold one after its content.
std::optional<SignatureTrailer> LocateSignatureTrailer(std::string_view text);

// Reads pairs of hexadecimal digits (either case) into length / 2 bytes at `out`. False for no
// input, an odd length or any character that is not a hexadecimal digit.
bool DecodeSignatureHex(const char* hex, std::size_t length, std::uint8_t* out);

enum class TrailerStyle {
    Script,  // "\n/* " + digits + "*/"
    Markup,  // "\n<!-- " + digits + "-->", for XML documents
};

// Signs `content` (not empty) with the P-256 private key `d` (32 bytes) and returns the trailer to
// append to it, in lower-case digits.
VxStatus MakeSignatureTrailer(const std::uint8_t* d, std::string_view content, TrailerStyle style,
                              std::string& trailer);

}  // namespace VxCryptoLib
