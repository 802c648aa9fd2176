// CVxCryptoSymmetricWin: AES-128 in CBC mode with PKCS#7 padding over OpenSSL's EVP ciphers.
//
// Use: VxCryptoLib::Initialize (sizes the caller's key and vector buffers), the caller fills them,
// VxCryptoLib::SetKeyIV, then Encrypt and Decrypt any number of times. The key and vector bytes
// belong to the caller, who keeps them alive and unchanged while the cipher is in use; the key is
// copied into the object on the first operation after SetKeyIV. Every operation starts from the
// same vector (it is never advanced), so equal plaintexts give equal ciphertexts.
//
// The result of Encrypt and Decrypt points into the object's output buffer and stays valid until
// the next Encrypt or Decrypt on the same object. One thread at a time.
// Failure: a non-zero VxStatus and no result: kInvalidState without a key, kInvalidParameter for an
// empty input, kInvalidBufferSize for a ciphertext that is not whole blocks, kDataError for bad
// padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/crypto/CryptoAlgorithm.h"
#include "support/crypto/CryptoStatus.h"
#include "support/crypto/OpenSslHandles.h"

namespace VxCryptoLib {

class CVxCryptoSymmetricWin final : public IVxCryptoAlgorithm<CRYPTO_SYMMETRIC_ALG_ID> {
public:
    CVxCryptoSymmetricWin();
    ~CVxCryptoSymmetricWin() override;
    CVxCryptoSymmetricWin(const CVxCryptoSymmetricWin&) = delete;
    CVxCryptoSymmetricWin& operator=(const CVxCryptoSymmetricWin&) = delete;

    // Opens the cipher and reports the key size (16) and the vector size (the block length, 16).
    // Clears any key set earlier.
    VxStatus Initialize(std::size_t& keySize, std::size_t& ivSize);
    // Stores the caller's key (traits' key size bytes; null is kInvalidParameter) and vector
    // (block-length bytes; null means zeros), dropping the key copied from an earlier one.
    VxStatus SetKeyIV(const std::uint8_t* key, const std::uint8_t* iv);

    VxStatus Encrypt(const std::uint8_t* input, std::size_t length, const std::uint8_t*& result,
                     std::size_t& resultLength);
    VxStatus Decrypt(const std::uint8_t* input, std::size_t length, const std::uint8_t*& result,
                     std::size_t& resultLength);

    CRYPTO_SYMMETRIC_ALG_ID GetAlgorithmId() const override;
    const char* GetAlgorithmName() const override;
    // Sizes from the last successful Initialize (0 before).
    std::size_t KeySize() const { return traits_ ? traits_->GetKeySize() : 0; }
    std::size_t IVSize() const { return ivSize_; }

private:
    VxStatus Run(bool encrypt, const std::uint8_t* input, std::size_t length, const std::uint8_t*& result,
                 std::size_t& resultLength);
    void DestroyKey();

    detail::EvpCipher algorithm_;
    detail::EvpCipherCtx key_;  // made lazily by the first operation after SetKeyIV
    std::unique_ptr<IVxCryptoEncryptTraitsWin> traits_;
    std::vector<std::uint8_t> output_;
    std::vector<std::uint8_t> keyObject_;  // the key bytes copied when the key is made
    const std::uint8_t* iv_ = nullptr;     // not owned
    std::size_t ivSize_ = 0;
    const std::uint8_t* keyBytes_ = nullptr;  // not owned
    bool keySet_ = false;
    std::size_t blockLength_ = 0;
};

}  // namespace VxCryptoLib
