/*
 * Encrypts and decrypts whole buffers with AES-128 in CBC mode through OpenSSL's EVP interface.
 * Initialize fetches the cipher and records its block and vector sizes. SetKeyIV keeps only
 * pointers to the caller's key and vector. The first Run after SetKeyIV copies the key into
 * keyObject_ and makes the cipher context. Every Run re-initialises that context and writes into
 * output_, which the returned pointer aliases. DestroyKey runs on destruction, Initialize and
 * SetKeyIV, so a context or key copy never outlives the key it came from.
 */
#include "support/crypto/VxCryptoSymmetricWin.h"

#include <openssl/crypto.h>

#include <climits>
#include <new>

#include "support/crypto/VxCryptoLib.h"

namespace VxCryptoLib {

CVxCryptoSymmetricWin::CVxCryptoSymmetricWin() = default;

CVxCryptoSymmetricWin::~CVxCryptoSymmetricWin() { DestroyKey(); }

void CVxCryptoSymmetricWin::DestroyKey() {
    key_.reset();  // frees (and clears) the key schedule
    // The copy is wiped before clear, since clearing a vector of bytes leaves their memory as it
    // was.
    if (!keyObject_.empty()) OPENSSL_cleanse(keyObject_.data(), keyObject_.size());
    keyObject_.clear();
}

VxStatus CVxCryptoSymmetricWin::Initialize(std::size_t& keySize, std::size_t& ivSize) {
    try {
        traits_ = std::make_unique<VxCryptoSymmWinTraits_AES128_CBC>();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    DestroyKey();
    keySet_ = false;
    // If the fetch fails, keySet_ is already false and algorithm_ is empty, so Run refuses with
    // kInvalidState until a later Initialize succeeds.
    algorithm_.reset(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    if (!algorithm_) return kNotFound;
    blockLength_ = static_cast<std::size_t>(EVP_CIPHER_get_block_size(algorithm_.get()));
    ivSize_ = static_cast<std::size_t>(EVP_CIPHER_get_iv_length(algorithm_.get()));
    keySize = traits_->GetKeySize();
    ivSize = ivSize_;
    return kSuccess;
}

VxStatus CVxCryptoSymmetricWin::SetKeyIV(const std::uint8_t* key, const std::uint8_t* iv) {
    DestroyKey();
    if (key == nullptr) return kInvalidParameter;
    // Only the pointers are kept. The key bytes are first read by the next Run, so the caller's
    // buffer must still hold them then.
    keyBytes_ = key;
    iv_ = iv;
    keySet_ = true;
    return kSuccess;
}

CRYPTO_SYMMETRIC_ALG_ID CVxCryptoSymmetricWin::GetAlgorithmId() const {
    return traits_ ? traits_->GetId() : static_cast<CRYPTO_SYMMETRIC_ALG_ID>(0);
}

const char* CVxCryptoSymmetricWin::GetAlgorithmName() const { return traits_ ? traits_->GetName() : ""; }

VxStatus CVxCryptoSymmetricWin::Encrypt(const std::uint8_t* input, std::size_t length, const std::uint8_t*& result,
                                        std::size_t& resultLength) {
    return Run(true, input, length, result, resultLength);
}

VxStatus CVxCryptoSymmetricWin::Decrypt(const std::uint8_t* input, std::size_t length, const std::uint8_t*& result,
                                        std::size_t& resultLength) {
    return Run(false, input, length, result, resultLength);
}

VxStatus CVxCryptoSymmetricWin::Run(bool encrypt, const std::uint8_t* input, std::size_t length,
                                    const std::uint8_t*& result, std::size_t& resultLength) {
    result = nullptr;
    resultLength = 0;
    if (!keySet_ || !algorithm_ || !traits_) return kInvalidState;
    if (input == nullptr || length == 0) return kInvalidParameter;
    // EVP takes int lengths; the output of a maximal input still has to fit.
    if (length > static_cast<std::size_t>(INT_MAX) - 2 * blockLength_) return kInvalidParameter;
    // Ciphertext must be whole blocks: with 16-byte blocks, 20 bytes gives kInvalidBufferSize
    // while 32 passes.
    if (!encrypt && length % blockLength_ != 0) return kInvalidBufferSize;
    if (!key_) {
        keyObject_.assign(keyBytes_, keyBytes_ + traits_->GetKeySize());
        key_.reset(EVP_CIPHER_CTX_new());
        if (!key_) return kNoMemory;
    }
    // A fresh copy of the stored vector for every operation: the stored one never advances.
    std::vector<std::uint8_t> iv(ivSize_, 0);
    if (iv_ != nullptr) iv.assign(iv_, iv_ + ivSize_);
    // Initialising on every call restarts CBC chaining from the stored vector, so each Encrypt
    // result decrypts by itself.
    if (EVP_CipherInit_ex2(key_.get(), algorithm_.get(), keyObject_.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1) {
        return kInvalidState;
    }
    // Padding adds 1 to 16 bytes when encrypting; decrypting never grows.
    output_.resize(encrypt ? length + blockLength_ - length % blockLength_ : length);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(key_.get(), output_.data(), &written, input, static_cast<int>(length)) != 1) {
        return kInvalidState;
    }
    if (EVP_CipherFinal_ex(key_.get(), output_.data() + written, &last) != 1) {
        return encrypt ? kInvalidState : kDataError;  // decrypting: the padding is wrong
    }
    result = output_.data();
    // After decryption this is the input length minus the padding the final step removed.
    resultLength = static_cast<std::size_t>(written + last);
    return kSuccess;
}

}  // namespace VxCryptoLib
