/*
 * Implements the updater's two signature checks. The document check locates the trailer, hashes
 * the content before it with SHA-256, decodes the trailer's hex and verifies it against the
 * built-in public key. The file check hands the path to the trust module, with a policy built once
 * from the built-in organisations, the pinned roots and the system certificate folder.
 */
#include "support/crypto/SignatureCheck.h"

#include <openssl/x509.h>

#include <memory>
#include <string_view>

#include "platform/files/FilePath.h"
#include "platform/text/Utf.h"
#include "support/crypto/BuiltInKeys.h"
#include "support/crypto/SignedText.h"
#include "support/crypto/VxCryptoSignWin.h"
#include "support/logging/Log.h"

namespace NBoot::NSignatureCheck {
namespace {

constexpr const char* kFile = "SignatureCheck";
constexpr const char* kFunction = "NBoot::NSignatureCheck::VerifySignature";

}  // namespace

bool VerifySignature(const std::uint8_t* bytes, std::size_t length, std::size_t& signedLength) {
    using namespace VxCryptoLib;
    if (bytes == nullptr) return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes), length);
    const auto trailer = LocateSignatureTrailer(text);
    if (!trailer) {
        LS_LOG_AT(ETWLogging::kLevelNormal, kFile, kFunction, L"Failed to parse the signature info buffer");
        return false;
    }
    // The digest first: the content may be empty, which the signer's AddData would refuse.
    CVxCryptoHashWin hash;
    std::uint8_t digest[32];
    // Zero-length content is hashed as null with length 0, which Hash accepts as the empty
    // message, so a trailer alone still gets a digest.
    const std::uint8_t* content = trailer->signedLength != 0 ? bytes : nullptr;
    // Verification uses VerifyHashSignature with the digest computed above. The signer's own hash
    // object is needed only so that Initialize and SetPublicKey succeed.
    CVxCryptoSignWin signer(std::make_unique<CVxCryptoHashWin>());
    if (hash.Initialize(CRYPTO_HASH_ALG_SHA256) != kSuccess ||
        hash.Hash(content, trailer->signedLength, digest) != kSuccess || signer.Initialize() != kSuccess ||
        signer.SetPublicKey(BuiltInPublicKey().data(), BuiltInPublicKey().size()) != kSuccess) {
        LS_LOG_AT(ETWLogging::kLevelNormal, kFile, kFunction, L"Unable to initalize signature algorithm");
        return false;
    }
    std::uint8_t signature[kSignatureBytes];
    // The hex starts at hexOffset and is exactly 128 digits, because LocateSignatureTrailer placed
    // it by length. The closing bytes after it are never read.
    if (!DecodeSignatureHex(text.data() + trailer->hexOffset, kSignatureHexLength, signature)) {
        LS_LOG_AT(ETWLogging::kLevelNormal, kFile, kFunction, L"Unable to convert hex string into binary");
        return false;
    }
    if (signer.VerifyHashSignature(digest, sizeof digest, signature, sizeof signature) != kSuccess) {
        LS_LOG_AT(ETWLogging::kLevelNormal, kFile, kFunction, L"File Signature Verification failed");
        return false;
    }
    // Written only on success, so a failed check leaves the caller's value unchanged.
    signedLength = trailer->signedLength;
    return true;
}

const Lodestar::Trust::TrustPolicy& BuiltInTrustPolicy() {
    // A function-local static, built on the first call; C++ makes that first construction
    // thread-safe.
    static const Lodestar::Trust::TrustPolicy kPolicy{
        VxCryptoLib::AcceptedOrganisations(), VxCryptoLib::PinnedRootThumbprints(), X509_get_default_cert_dir()};
    return kPolicy;
}

Lodestar::Trust::SignatureVerdict CheckFileSignature(const std::string& posixPath) {
    return Lodestar::Trust::CheckSignedFile(posixPath, BuiltInTrustPolicy());
}

bool VerifyFileSignature(const wchar_t* path) {
    if (path == nullptr) return false;
    const auto verdict = CheckFileSignature(Lodestar::Files::ToPosixPath(path));
    if (!verdict.trusted) {
        LS_LOG_AT(ETWLogging::kLevelNormal, kFile, "NBoot::NSignatureCheck::VerifyFileSignature",
                  L"File signature of %s not trusted: %s", path, Lodestar::Text::Utf8ToWide(verdict.reason));
    }
    return verdict.trusted;
}

}  // namespace NBoot::NSignatureCheck
