/*
 * Verifies the signature at the end of a script. It sets up the signer and reads its signature
 * length, locates the trailer, loads the built-in public key, hashes the bytes before the trailer,
 * decodes the trailer's hexadecimal signature and asks the signer to verify it. Each failing step
 * logs and returns false. signedLength is written only after verification succeeds.
 */
#include "script/SignatureCheck.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string_view>

#include "support/crypto/BuiltInKeys.h"
#include "support/crypto/SignedText.h"
#include "support/crypto/VxCryptoSignWin.h"
#include "support/logging/Log.h"

namespace Zentra::Script::SignatureCheck {
namespace {

constexpr const char* kFile = "SignatureCheck";
constexpr const char* kFunction = "Zentra::Script::SignatureCheck::VerifySignature";

}  // namespace

bool VerifySignature(const char* text, std::size_t length, std::size_t& signedLength) {
    using namespace VxCryptoLib;
    if (text == nullptr) return false;
    CVxCryptoSignWin signer(std::make_unique<CVxCryptoHashWin>());
    std::size_t signatureSize = 0;
    if (signer.Initialize() != kSuccess || signer.GetSignatureLength(signatureSize) != kSuccess) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Unable to initalize signature algorithm");
        return false;
    }
    const std::string_view script(text, length);
    const auto trailer = LocateSignatureTrailer(script);
    // Content longer than INT32_MAX bytes is refused along with a missing trailer, so the signed
    // length always fits a signed 32-bit count.
    if (!trailer || trailer->signedLength > static_cast<std::size_t>(INT32_MAX)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to parse the signature info buffer");
        return false;
    }
    const auto& key = BuiltInPublicKey();
    if (signer.SetPublicKey(key.data(), key.size()) != kSuccess) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to set the public key");
        return false;
    }
    if (signer.AddData(reinterpret_cast<const std::uint8_t*>(text), trailer->signedLength) != kSuccess) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to add data buffer");
        return false;
    }
    std::uint8_t signature[kSignatureBytes];
    // The signer's signature length must be exactly half the trailer's digit count, since each
    // byte takes two hex digits; for example, 64 bytes against 128 digits.
    if (2 * signatureSize != kSignatureHexLength ||
        !DecodeSignatureHex(text + trailer->hexOffset, kSignatureHexLength, signature)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Unable to convert hex string into binary");
        return false;
    }
    if (signer.VerifySignature(signature, sizeof signature) != kSuccess) {
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"Signature Verification failed");
        return false;
    }
    signedLength = trailer->signedLength;
    return true;
}

}  // namespace Zentra::Script::SignatureCheck
