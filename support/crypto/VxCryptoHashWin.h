// CVxCryptoHashWin: SHA-256, SHA-384 or SHA-512 over OpenSSL's EVP digests, one message at a time.
//
// Use: Initialize(id), then AddToHash any number of times and GetFinalHash (which resets the object
// for the next message), or the one-shot Hash. The caller sizes the digest buffer from
// GetHashLength. One thread at a time; the object owns its digest and context.
// Failure: a non-zero VxStatus: kNotSupported for an unknown identifier, kInvalidState before
// Initialize or for GetFinalHash without data, kInvalidParameter for inconsistent arguments,
// kHmacNotSupported for a secret (keyed hashing is not offered).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/crypto/CryptoAlgorithm.h"
#include "support/crypto/CryptoStatus.h"
#include "support/crypto/OpenSslHandles.h"

namespace VxCryptoLib {

class CVxCryptoHashWin final : public IVxCryptoAlgorithm<CRYPTO_HASH_ALG_ID> {
public:
    CVxCryptoHashWin();
    ~CVxCryptoHashWin() override;
    CVxCryptoHashWin(const CVxCryptoHashWin&) = delete;
    CVxCryptoHashWin& operator=(const CVxCryptoHashWin&) = delete;

    // Chooses the algorithm (replacing an earlier one) and opens a fresh message.
    VxStatus Initialize(CRYPTO_HASH_ALG_ID id);

    CRYPTO_HASH_ALG_ID GetAlgorithmId() const override;
    const char* GetAlgorithmName() const override;

    VxStatus GetHashLength(std::size_t& length) const;
    VxStatus GetBlockLength(std::size_t& length) const;
    // One-shot digest of `data` (null with length 0 for the empty message) into `out`.
    VxStatus Hash(const std::uint8_t* data, std::size_t length, std::uint8_t* out);
    // Null data with a non-zero length, or data with length 0, is kInvalidParameter.
    VxStatus AddToHash(const std::uint8_t* data, std::size_t length);
    // Writes GetHashLength bytes into `out` (`length` is not used) and resets, whatever the result.
    VxStatus GetFinalHash(std::uint8_t* out, std::size_t length);
    // Starts a new message; false when the context cannot be made.
    bool Reset();
    // Opens the message context; a secret is refused with kHmacNotSupported.
    VxStatus CreateHashHandle(const std::uint8_t* secret, std::size_t secretLength);

    bool HasAlgorithm() const { return static_cast<bool>(algorithm_); }

private:
    bool dataAdded_ = false;
    detail::EvpMd algorithm_;
    detail::EvpMdCtx hash_;
    std::unique_ptr<IVxCryptoHashTraitsWin> traits_;
};

}  // namespace VxCryptoLib
