// Algorithm identifiers, the traits objects that describe each algorithm (its name and sizes) and
// IVxCryptoAlgorithm, the face every algorithm class shows (its identifier and name, taken from
// its traits object).
//
// Traits are constant objects owned by the algorithm object that created them; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VxCryptoLib {

// Hash identifiers start at 1, and the traits template below pairs each with a name and a digest
// size.
enum CRYPTO_HASH_ALG_ID : std::uint32_t {
    CRYPTO_HASH_ALG_SHA256 = 1,
    CRYPTO_HASH_ALG_SHA384 = 2,
    CRYPTO_HASH_ALG_SHA512 = 3,
};
// Only one signature algorithm and one symmetric algorithm are defined, each with the value 1.
enum CRYPTO_SIGN_ALG_ID : std::uint32_t { CRYPTO_SIGN_ALG_ECDSA_P256 = 1 };
enum CRYPTO_SYMMETRIC_ALG_ID : std::uint32_t { CRYPTO_SYMMETRIC_ALG_AES128_CBC = 1 };

// Identifier and name of an algorithm; 0 and "" when the object has no traits yet.
template <class AlgorithmId>
class IVxCryptoAlgorithm {
public:
    virtual ~IVxCryptoAlgorithm() = default;
    virtual AlgorithmId GetAlgorithmId() const = 0;
    virtual const char* GetAlgorithmName() const = 0;
};

// Base of every traits class: the algorithm's identifier and name, typed by its family's
// identifier enum.
template <class AlgorithmId>
class IVxCryptoTraitsWin {
public:
    virtual ~IVxCryptoTraitsWin() = default;
    virtual AlgorithmId GetId() const = 0;
    virtual const char* GetName() const = 0;
};

// Hash traits: the name is also the digest's name for OpenSSL.
class IVxCryptoHashTraitsWin : public IVxCryptoTraitsWin<CRYPTO_HASH_ALG_ID> {
public:
    // Digest length in bytes: 32, 48 and 64 for the three aliases below.
    virtual std::size_t GetDigestSize() const = 0;
};

template <CRYPTO_HASH_ALG_ID Id, std::size_t DigestSize>
class VxCryptoHashWinTraits final : public IVxCryptoHashTraitsWin {
public:
    CRYPTO_HASH_ALG_ID GetId() const override { return Id; }
    // The name follows the identifier, not the digest size: any identifier other than SHA256 and
    // SHA384 gives "SHA512".
    const char* GetName() const override {
        return Id == CRYPTO_HASH_ALG_SHA256 ? "SHA256" : Id == CRYPTO_HASH_ALG_SHA384 ? "SHA384" : "SHA512";
    }
    std::size_t GetDigestSize() const override { return DigestSize; }
};
using VxCryptoHashWinTraits_sha256 = VxCryptoHashWinTraits<CRYPTO_HASH_ALG_SHA256, 32>;
using VxCryptoHashWinTraits_sha384 = VxCryptoHashWinTraits<CRYPTO_HASH_ALG_SHA384, 48>;
using VxCryptoHashWinTraits_sha512 = VxCryptoHashWinTraits<CRYPTO_HASH_ALG_SHA512, 64>;

class IVxCryptoEncryptTraitsWin : public IVxCryptoTraitsWin<CRYPTO_SYMMETRIC_ALG_ID> {
public:
    virtual std::size_t GetKeySize() const = 0;
};

class VxCryptoSymmWinTraits_AES128_CBC final : public IVxCryptoEncryptTraitsWin {
public:
    CRYPTO_SYMMETRIC_ALG_ID GetId() const override { return CRYPTO_SYMMETRIC_ALG_AES128_CBC; }
    const char* GetName() const override { return "AES128_CBC"; }
    // Key length in bytes: 16 bytes is 128 bits.
    std::size_t GetKeySize() const override { return 16; }
};

class IVxCryptoSignTraitsWin : public IVxCryptoTraitsWin<CRYPTO_SIGN_ALG_ID> {
public:
    virtual std::size_t GetSignatureSize() const = 0;
    virtual std::size_t GetKeySize() const = 0;  // bytes
    virtual std::size_t GetKeySizeBits() const = 0;
    // The type strings and magic numbers identify the public and private key blob formats; the
    // P-256 pair is defined below.
    virtual const char* GetPublicBlobType() const = 0;
    virtual std::uint32_t GetPublicBlobMagic() const = 0;
    virtual const char* GetPrivateBlobType() const = 0;
    virtual std::uint32_t GetPrivateBlobMagic() const = 0;
    // The hash used with the signature. It is the only trait that can change, and it is set per
    // traits object.
    virtual CRYPTO_HASH_ALG_ID GetHashId() const = 0;
    virtual void SetHashId(CRYPTO_HASH_ALG_ID id) = 0;
};

inline constexpr std::uint32_t kEccPublicP256Magic = 0x31534345;   // "ECS1"
inline constexpr std::uint32_t kEccPrivateP256Magic = 0x32534345;  // "ECS2"

class VxCryptoSignWinTraits_ECDSA_P256 final : public IVxCryptoSignTraitsWin {
public:
    CRYPTO_SIGN_ALG_ID GetId() const override { return CRYPTO_SIGN_ALG_ECDSA_P256; }
    const char* GetName() const override { return "ECDSA_P256"; }
    // 64 bytes, r then s at 32 bytes each, which the script signature check reads as 128 hex
    // digits.
    std::size_t GetSignatureSize() const override { return 64; }
    // The byte and bit sizes agree: 32 × 8 = 256.
    std::size_t GetKeySize() const override { return 32; }
    std::size_t GetKeySizeBits() const override { return 256; }
    const char* GetPublicBlobType() const override { return "ECCPUBLICBLOB"; }
    std::uint32_t GetPublicBlobMagic() const override { return kEccPublicP256Magic; }
    const char* GetPrivateBlobType() const override { return "ECCPRIVATEBLOB"; }
    std::uint32_t GetPrivateBlobMagic() const override { return kEccPrivateP256Magic; }
    CRYPTO_HASH_ALG_ID GetHashId() const override { return hashId_; }
    void SetHashId(CRYPTO_HASH_ALG_ID id) override { hashId_ = id; }

private:
    // SHA-256 unless SetHashId changes it.
    CRYPTO_HASH_ALG_ID hashId_ = CRYPTO_HASH_ALG_SHA256;
};

}  // namespace VxCryptoLib
