/*
 * Implements the hash object on OpenSSL EVP digests. Initialize picks traits for the identifier,
 * fetches the named digest and opens a context through CreateHashHandle. AddToHash and
 * GetFinalHash then stream a message, and GetFinalHash reopens the context through Reset.
 * dataAdded_ tracks whether the open message has had a successful AddToHash, which GetFinalHash
 * requires.
 */
#include "support/crypto/VxCryptoHashWin.h"

#include <new>

#include "support/crypto/VxCryptoLib.h"

namespace VxCryptoLib {
namespace {

std::unique_ptr<IVxCryptoHashTraitsWin> MakeTraits(CRYPTO_HASH_ALG_ID id) {
    switch (id) {
    case CRYPTO_HASH_ALG_SHA256:
        return std::make_unique<VxCryptoHashWinTraits_sha256>();
    case CRYPTO_HASH_ALG_SHA384:
        return std::make_unique<VxCryptoHashWinTraits_sha384>();
    case CRYPTO_HASH_ALG_SHA512:
        return std::make_unique<VxCryptoHashWinTraits_sha512>();
    }
    return nullptr;
}

}  // namespace

CVxCryptoHashWin::CVxCryptoHashWin() = default;
CVxCryptoHashWin::~CVxCryptoHashWin() = default;

VxStatus CVxCryptoHashWin::Initialize(CRYPTO_HASH_ALG_ID id) {
    StartUp();
    // Identifiers outside the SHA-256 to SHA-512 range are refused before any state changes.
    if (id < CRYPTO_HASH_ALG_SHA256 || id > CRYPTO_HASH_ALG_SHA512) return kNotSupported;
    std::unique_ptr<IVxCryptoHashTraitsWin> traits;
    try {
        traits = MakeTraits(id);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    traits_ = std::move(traits);
    // Dropping the old context makes CreateHashHandle allocate a new one for the newly fetched
    // digest.
    hash_.reset();
    dataAdded_ = false;
    algorithm_.reset(EVP_MD_fetch(nullptr, traits_->GetName(), nullptr));
    if (!algorithm_) return kNotFound;
    return CreateHashHandle(nullptr, 0);
}

CRYPTO_HASH_ALG_ID CVxCryptoHashWin::GetAlgorithmId() const {
    return traits_ ? traits_->GetId() : static_cast<CRYPTO_HASH_ALG_ID>(0);
}

const char* CVxCryptoHashWin::GetAlgorithmName() const { return traits_ ? traits_->GetName() : ""; }

VxStatus CVxCryptoHashWin::GetHashLength(std::size_t& length) const {
    if (!traits_) return kInvalidState;
    length = traits_->GetDigestSize();
    return kSuccess;
}

VxStatus CVxCryptoHashWin::GetBlockLength(std::size_t& length) const {
    if (!algorithm_) return kInvalidState;
    length = static_cast<std::size_t>(EVP_MD_get_block_size(algorithm_.get()));
    return kSuccess;
}

VxStatus CVxCryptoHashWin::CreateHashHandle(const std::uint8_t* secret, std::size_t secretLength) {
    if (!algorithm_) return kInvalidState;
    if (secret != nullptr || secretLength != 0) return kHmacNotSupported;
    dataAdded_ = false;
    // An existing context is reused. When initialisation fails it is freed, so later AddToHash
    // calls answer kInvalidState instead of feeding a half-set context.
    if (!hash_) hash_.reset(EVP_MD_CTX_new());
    if (!hash_) return kNoMemory;
    if (EVP_DigestInit_ex2(hash_.get(), algorithm_.get(), nullptr) != 1) {
        hash_.reset();
        return kInvalidState;
    }
    return kSuccess;
}

bool CVxCryptoHashWin::Reset() {
    dataAdded_ = false;
    return CreateHashHandle(nullptr, 0) == kSuccess;
}

VxStatus CVxCryptoHashWin::AddToHash(const std::uint8_t* data, std::size_t length) {
    if (!algorithm_ || !hash_) return kInvalidState;
    // Null with length 0 is the empty message and still counts as data added, so Hash(nullptr, 0,
    // out) produces the digest of zero bytes.
    if ((data == nullptr) != (length == 0)) return kInvalidParameter;
    if (EVP_DigestUpdate(hash_.get(), data, length) != 1) return kInvalidState;
    dataAdded_ = true;
    return kSuccess;
}

VxStatus CVxCryptoHashWin::GetFinalHash(std::uint8_t* out, std::size_t) {
    if (!dataAdded_) return kInvalidState;
    if (out == nullptr) return kInvalidParameter;
    // `out` must hold GetHashLength bytes, for example 32 for SHA-256, since OpenSSL writes the
    // full digest.
    const VxStatus status = EVP_DigestFinal_ex(hash_.get(), out, nullptr) == 1 ? kSuccess : kInvalidState;
    Reset();
    return status;
}

VxStatus CVxCryptoHashWin::Hash(const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
    if (out == nullptr || (data == nullptr) != (length == 0)) return kInvalidParameter;
    if (!algorithm_ || !hash_) return kInvalidState;
    // Discards a message left half-fed by earlier AddToHash calls, so the one-shot digest covers
    // only `data`.
    if (dataAdded_ && !Reset()) return kNoMemory;
    if (const VxStatus status = AddToHash(data, length); status != kSuccess) return status;
    return GetFinalHash(out, 0);
}

}  // namespace VxCryptoLib
