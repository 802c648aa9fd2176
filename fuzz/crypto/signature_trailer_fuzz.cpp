// Signed scripts and update files come from disk and the network: locating the signature trailer,
// reading its digits and checking it must answer on any bytes, never read outside them, and agree
// with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "script/SignatureCheck.h"
#include "support/crypto/SignatureCheck.h"
#include "support/crypto/SignedText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto trailer = VxCryptoLib::LocateSignatureTrailer(text);
    if (trailer) {
        const std::size_t closing = text.ends_with("-->") ? 3 : 2;
        if (trailer->hexOffset + VxCryptoLib::kSignatureHexLength + closing != size) std::abort();
        if (trailer->signedLength > trailer->hexOffset) std::abort();
        std::uint8_t signature[VxCryptoLib::kSignatureBytes];
        VxCryptoLib::DecodeSignatureHex(text.data() + trailer->hexOffset, VxCryptoLib::kSignatureHexLength, signature);
    }

    std::size_t scriptLength = SIZE_MAX;
    const bool script = Zentra::Script::SignatureCheck::VerifySignature(text.data(), size, scriptLength);
    std::size_t documentLength = SIZE_MAX;
    const bool document = NBoot::NSignatureCheck::VerifySignature(data, size, documentLength);
    // A valid script is a valid document with the same content (the reverse fails only for an
    // empty content, which the script check refuses).
    if (script && (!trailer || !document || scriptLength != trailer->signedLength || documentLength != scriptLength)) {
        std::abort();
    }
    if (document && (!trailer || documentLength != trailer->signedLength)) std::abort();
    return 0;
}
