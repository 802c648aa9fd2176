// CVxCryptoSignWin: ECDSA on the P-256 curve over a SHA-256 hash, through OpenSSL's EVP keys.
//
// Use: construct with a hash object (owned from then on), Initialize, set a public key (to verify)
// or a private key (to sign), AddData any number of times, then VerifySignature or GetSignature;
// either consumes the hash, so the next message starts empty. Keys are the raw forms: a public key
// is X then Y (64 bytes), a private key the scalar d (32 bytes), a signature r then s (64 bytes),
// all big-endian; OpenSSL's DER signatures are converted at the boundary. Key blobs are the
// elliptic-curve blob layout: magic, key size 32 (both 32-bit little-endian), then X and Y (public,
// 72 bytes in all) or X, Y and d (private, 104 bytes).
//
// One thread at a time. Failure: a non-zero VxStatus: kInvalidState before Initialize, without the
// key an operation needs, without data, or for a signature that does not verify;
// kInvalidParameter for wrong lengths, a point off the curve or a scalar out of range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/crypto/CryptoAlgorithm.h"
#include "support/crypto/CryptoStatus.h"
#include "support/crypto/OpenSslHandles.h"
#include "support/crypto/VxCryptoHashWin.h"

namespace VxCryptoLib {

class CVxCryptoSignWin final : public IVxCryptoAlgorithm<CRYPTO_SIGN_ALG_ID> {
public:
    explicit CVxCryptoSignWin(std::unique_ptr<CVxCryptoHashWin> hash);
    ~CVxCryptoSignWin() override;
    CVxCryptoSignWin(const CVxCryptoSignWin&) = delete;
    CVxCryptoSignWin& operator=(const CVxCryptoSignWin&) = delete;

    // Sets up the traits, drops both keys and initialises the hash object with SHA-256.
    VxStatus Initialize();

    CRYPTO_SIGN_ALG_ID GetAlgorithmId() const override;
    const char* GetAlgorithmName() const override;

    VxStatus SetPublicKey(const std::uint8_t* data, std::size_t length);   // 64 bytes; restarts the hash
    VxStatus SetPrivateKey(const std::uint8_t* data, std::size_t length);  // 32 bytes
    VxStatus AddData(const std::uint8_t* data, std::size_t length);        // empty data is refused
    VxStatus GetSignatureLength(std::size_t& length) const;                // 64
    VxStatus GetPublicKeyLength(std::size_t& length) const;                // 64
    VxStatus GetPrivateKeyLength(std::size_t& length) const;               // 32
    // Signs the hash of the data added, writing 64 bytes (r||s) into `out` (`length` >= 64).
    VxStatus GetSignature(std::uint8_t* out, std::size_t length);
    // Verifies r||s against the hash of the data added: kSuccess when it matches.
    VxStatus VerifySignature(const std::uint8_t* signature, std::size_t length);
    // Verifies r||s against a digest computed elsewhere (used for content that may be empty).
    VxStatus VerifyHashSignature(const std::uint8_t* digest, std::size_t digestLength, const std::uint8_t* signature,
                                 std::size_t length);
    // A new key pair: X||Y into `publicOut` (64 bytes), d into `privateOut` (32 bytes).
    VxStatus GenerateKeyPair(std::uint8_t* publicOut, std::size_t publicLength, std::uint8_t* privateOut,
                             std::size_t privateLength);

    // Key blobs.
    VxStatus CheckKeyLength(const std::uint8_t* data, std::size_t length, bool isPublic) const;
    VxStatus GetKeyLength(std::size_t& length, bool isPublic) const;
    // Public for the magics 0x31534345, 0x33534345, 0x35534345, private for 0x32534345, 0x34534345,
    // 0x36534345; any other magic is kInvalidParameter.
    VxStatus GetBlobKind(std::uint32_t magic, bool& isPublic) const;
    VxStatus _MakeWinKeyPairBlob(std::uint32_t magic, const std::uint8_t* data, std::vector<std::uint8_t>& blob) const;
    VxStatus _ExtractKeyData(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& data) const;
    // Imports a P-256 blob of the type "ECCPUBLICBLOB" or "ECCPRIVATEBLOB".
    VxStatus ImportKeyPair(const char* blobType, const std::vector<std::uint8_t>& blob, detail::EvpPkey& key) const;

private:
    VxStatus SetKey(const std::uint8_t* data, std::size_t length, bool isPublic);
    // Finishes the hash of the data added into `digest` (32 bytes for SHA-256).
    VxStatus FinishHash(std::vector<std::uint8_t>& digest);

    bool open_ = false;  // the algorithm is set up (Initialize succeeded)
    detail::EvpPkey publicKey_;
    detail::EvpPkey privateKey_;
    std::unique_ptr<IVxCryptoSignTraitsWin> traits_;
    std::unique_ptr<CVxCryptoHashWin> hash_;
};

}  // namespace VxCryptoLib
