/*
 * Builds and reads the signature trailer. Locating works from the text's length and its final
 * bytes only. Decoding turns the trailer's digits into the 64-byte signature. Making signs the
 * content with a signer object and writes the opening, the lower-case digits and the closing in
 * the same layouts that locating expects.
 */
#include "support/crypto/SignedText.h"

#include <memory>

#include "support/crypto/VxCryptoSignWin.h"

namespace VxCryptoLib {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<SignatureTrailer> LocateSignatureTrailer(std::string_view text) {
    const bool markup = text.size() >= 3 && text.substr(text.size() - 3) == "-->";
    const std::size_t closing = markup ? 3 : 2;
    const std::size_t opening = markup ? 6 : 4;
    if (text.size() < opening + kSignatureHexLength + closing) return std::nullopt;
    const std::size_t signedLength = text.size() - closing - kSignatureHexLength - opening;
    return SignatureTrailer{signedLength, signedLength + opening};
}

bool DecodeSignatureHex(const char* hex, std::size_t length, std::uint8_t* out) {
    if (hex == nullptr || length == 0 || length % 2 != 0) return false;
    for (std::size_t i = 0; i < length; i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        // `out` must hold length / 2 bytes; "A3" gives 0xA3.
        out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

VxStatus MakeSignatureTrailer(const std::uint8_t* d, std::string_view content, TrailerStyle style,
                              std::string& trailer) {
    CVxCryptoSignWin signer(std::make_unique<CVxCryptoHashWin>());
    std::uint8_t signature[kSignatureBytes];
    VxStatus status = signer.Initialize();
    if (status == kSuccess) status = signer.SetPrivateKey(d, 32);
    if (status == kSuccess) {
        status = signer.AddData(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    }
    if (status == kSuccess) status = signer.GetSignature(signature, sizeof signature);
    // Each step runs only after the previous one succeeded, and `trailer` is left untouched on any
    // failure. Empty content fails at AddData.
    if (status != kSuccess) return status;
    static constexpr char kHex[] = "0123456789abcdef";
    trailer = style == TrailerStyle::Markup ? "\n<!-- " : "\n/* ";
    for (std::uint8_t byte : signature) {
        trailer += kHex[byte >> 4];
        trailer += kHex[byte & 0x0F];
    }
    trailer += style == TrailerStyle::Markup ? "-->" : "*/";
    return kSuccess;
}

}  // namespace VxCryptoLib
