/*
 * Signs and verifies ECDSA P-256 signatures in the 64-byte r||s form over OpenSSL keys. Raw key
 * bytes are wrapped in a blob with a little-endian header (magic, key size), checked by
 * ImportKeyPair and turned into an EVP_PKEY through EcKey.h. Messages go through the owned
 * CVxCryptoHashWin, and the digest is signed or verified after DER conversion to and from r||s.
 * The order is Initialize, then the key, then AddData, then GetSignature or VerifySignature.
 * VerifyHashSignature takes a caller's own digest instead.
 */
#include "support/crypto/VxCryptoSignWin.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>

#include <cstring>
#include <new>

#include "support/crypto/EcKey.h"
#include "support/crypto/VxCryptoLib.h"

namespace VxCryptoLib {
namespace {

using EcdsaSig = std::unique_ptr<ECDSA_SIG, detail::Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

constexpr std::size_t kHalf = 32;           // r, s, X, Y and d are 32 bytes each
constexpr std::size_t kSignatureSize = 64;  // r||s
constexpr std::size_t kBlobHeader = 8;      // magic, key size
constexpr const char* kPublicBlobType = "ECCPUBLICBLOB";
constexpr const char* kPrivateBlobType = "ECCPRIVATEBLOB";

void PutLe32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLe32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// r||s as the DER ECDSA-Sig-Value OpenSSL expects; empty on failure.
std::vector<std::uint8_t> RawToDer(const std::uint8_t* raw) {
    EcdsaSig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw, kHalf, nullptr);
    BIGNUM* s = BN_bin2bn(raw + kHalf, kHalf, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so on any failure they are
    // freed here; BN_free ignores null.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // The first call, with a null buffer, only measures the encoding. The second writes it and
    // advances `cursor`.
    const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (size <= 0) return {};
    std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
    unsigned char* cursor = der.data();
    if (i2d_ECDSA_SIG(sig.get(), &cursor) != size) return {};
    return der;
}

// DER ECDSA-Sig-Value to r||s (64 bytes).
bool DerToRaw(const std::vector<std::uint8_t>& der, std::uint8_t* raw) {
    const unsigned char* cursor = der.data();
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!sig) return false;
    // BN_bn2binpad left-pads with zeros, so an r of 31 significant bytes still fills 32. A value
    // wider than 32 bytes returns -1 and fails.
    return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, kHalf) == static_cast<int>(kHalf) &&
           BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + kHalf, kHalf) == static_cast<int>(kHalf);
}

}  // namespace

CVxCryptoSignWin::CVxCryptoSignWin(std::unique_ptr<CVxCryptoHashWin> hash) : hash_(std::move(hash)) {}

CVxCryptoSignWin::~CVxCryptoSignWin() = default;

VxStatus CVxCryptoSignWin::Initialize() {
    StartUp();
    try {
        traits_ = std::make_unique<VxCryptoSignWinTraits_ECDSA_P256>();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    open_ = true;
    if (!hash_) return kInvalidState;
    const CRYPTO_HASH_ALG_ID hashId = traits_->GetHashId();
    if (hashId == 0) return kInvalidParameter;
    // Keys from an earlier use are dropped, so a reinitialised signer cannot sign or verify with
    // them.
    publicKey_.reset();
    privateKey_.reset();
    traits_->SetHashId(hashId);
    return hash_->Initialize(hashId);
}

CRYPTO_SIGN_ALG_ID CVxCryptoSignWin::GetAlgorithmId() const {
    return traits_ ? traits_->GetId() : static_cast<CRYPTO_SIGN_ALG_ID>(0);
}

const char* CVxCryptoSignWin::GetAlgorithmName() const { return traits_ ? traits_->GetName() : ""; }

VxStatus CVxCryptoSignWin::SetKey(const std::uint8_t* data, std::size_t length, bool isPublic) {
    if (!open_ || !traits_) return kInvalidState;
    // Lengths come from the traits' key size: twice it for X||Y, once for d.
    if (const VxStatus status = CheckKeyLength(data, length, isPublic); status != kSuccess) return status;
    std::vector<std::uint8_t> blob;
    const std::uint32_t magic = isPublic ? traits_->GetPublicBlobMagic() : traits_->GetPrivateBlobMagic();
    if (const VxStatus status = _MakeWinKeyPairBlob(magic, data, blob); status != kSuccess) return status;
    detail::EvpPkey key;
    const VxStatus status =
        ImportKeyPair(isPublic ? traits_->GetPublicBlobType() : traits_->GetPrivateBlobType(), blob, key);
    // The private blob holds d, so its bytes are wiped before the vector frees them.
    if (!isPublic) OPENSSL_cleanse(blob.data(), blob.size());
    if (status != kSuccess) return status;
    (isPublic ? publicKey_ : privateKey_) = std::move(key);
    // Setting the public key reopens the hash and discards any data added earlier, so AddData must
    // come after SetPublicKey.
    if (isPublic && hash_) return hash_->Initialize(traits_->GetHashId());
    return kSuccess;
}

VxStatus CVxCryptoSignWin::SetPublicKey(const std::uint8_t* data, std::size_t length) {
    return SetKey(data, length, true);
}

VxStatus CVxCryptoSignWin::SetPrivateKey(const std::uint8_t* data, std::size_t length) {
    return SetKey(data, length, false);
}

VxStatus CVxCryptoSignWin::AddData(const std::uint8_t* data, std::size_t length) {
    if (!traits_ || !hash_) return kInvalidState;
    // Unlike the hash's AddToHash, an empty chunk is refused here, so an empty message cannot be
    // signed through AddData.
    if (data == nullptr || length == 0) return kInvalidParameter;
    return hash_->AddToHash(data, length);
}

VxStatus CVxCryptoSignWin::GetSignatureLength(std::size_t& length) const {
    if (!traits_) return kInvalidState;
    length = traits_->GetSignatureSize();
    return kSuccess;
}

VxStatus CVxCryptoSignWin::GetPublicKeyLength(std::size_t& length) const { return GetKeyLength(length, true); }

VxStatus CVxCryptoSignWin::GetPrivateKeyLength(std::size_t& length) const { return GetKeyLength(length, false); }

VxStatus CVxCryptoSignWin::FinishHash(std::vector<std::uint8_t>& digest) {
    // Callers check hash_ before calling. The digest vector is sized from GetHashLength, and
    // GetFinalHash reopens the hash for the next message.
    if (!hash_->HasAlgorithm()) return kInvalidState;
    std::size_t length = 0;
    if (const VxStatus status = hash_->GetHashLength(length); status != kSuccess) return status;
    digest.assign(length, 0);
    return hash_->GetFinalHash(digest.data(), digest.size());
}

VxStatus CVxCryptoSignWin::VerifySignature(const std::uint8_t* signature, std::size_t length) {
    if (!traits_ || !publicKey_ || !hash_) return kInvalidState;
    if (signature == nullptr || length != kSignatureSize) return kInvalidParameter;
    std::vector<std::uint8_t> digest;
    if (const VxStatus status = FinishHash(digest); status != kSuccess) return status;
    // The digest is consumed even when verification then fails, so a retry needs the data added
    // again.
    return VerifyHashSignature(digest.data(), digest.size(), signature, length);
}

VxStatus CVxCryptoSignWin::VerifyHashSignature(const std::uint8_t* digest, std::size_t digestLength,
                                               const std::uint8_t* signature, std::size_t length) {
    // Needs only the public key, not traits_ or the hash, which lets a caller verify a digest it
    // computed itself.
    if (!publicKey_) return kInvalidState;
    if (digest == nullptr || digestLength == 0 || signature == nullptr || length != kSignatureSize) {
        return kInvalidParameter;
    }
    const std::vector<std::uint8_t> der = RawToDer(signature);
    detail::EvpPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey_.get(), nullptr));
    // OpenSSL verifies DER, so the raw r||s is converted first. A conversion or context failure
    // answers the same kInvalidState as a mismatch.
    if (der.empty() || !context || EVP_PKEY_verify_init(context.get()) <= 0) return kInvalidState;
    // 1: the signature matches; 0 or a negative value (malformed): it does not.
    return EVP_PKEY_verify(context.get(), der.data(), der.size(), digest, digestLength) == 1 ? kSuccess : kInvalidState;
}

VxStatus CVxCryptoSignWin::GetSignature(std::uint8_t* out, std::size_t length) {
    if (!traits_ || !privateKey_ || !hash_) return kInvalidState;
    if (out == nullptr) return kInvalidParameter;
    if (length < kSignatureSize) return kBufferTooSmall;
    std::vector<std::uint8_t> digest;
    if (const VxStatus status = FinishHash(digest); status != kSuccess) return status;
    detail::EvpPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey_.get(), nullptr));
    std::size_t derLength = 0;
    // The first EVP_PKEY_sign call, with a null buffer, reports the largest DER size. The real
    // signature can be shorter, because DER drops leading zero bytes of r and s, hence the resize
    // after the second call.
    if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
        EVP_PKEY_sign(context.get(), nullptr, &derLength, digest.data(), digest.size()) <= 0) {
        return kInvalidState;
    }
    std::vector<std::uint8_t> der(derLength);
    if (EVP_PKEY_sign(context.get(), der.data(), &derLength, digest.data(), digest.size()) <= 0) return kInvalidState;
    der.resize(derLength);
    return DerToRaw(der, out) ? kSuccess : kInvalidState;
}

VxStatus CVxCryptoSignWin::GenerateKeyPair(std::uint8_t* publicOut, std::size_t publicLength, std::uint8_t* privateOut,
                                           std::size_t privateLength) {
    // Only Initialize is required. The generated key is returned to the caller and is not
    // installed as this object's key.
    if (!open_) return kInvalidState;
    if (publicOut == nullptr || privateOut == nullptr || publicLength != 2 * kHalf || privateLength != kHalf) {
        return kInvalidParameter;
    }
    // publicOut receives 64 bytes (X||Y) and privateOut 32 bytes (d), both big-endian as in
    // EcKey.h.
    const detail::EvpPkey key(EVP_EC_gen("P-256"));
    if (!key) return kInvalidState;
    if (!detail::ExtractPublicKey(key.get(), publicOut) || !detail::ExtractPrivateKey(key.get(), privateOut)) {
        return kInvalidState;
    }
    return kSuccess;
}

VxStatus CVxCryptoSignWin::GetKeyLength(std::size_t& length, bool isPublic) const {
    if (!traits_) return kInvalidState;
    // With a key size of 32, this gives 64 for a public key and 32 for a private one.
    length = isPublic ? 2 * traits_->GetKeySize() : traits_->GetKeySize();
    return kSuccess;
}

VxStatus CVxCryptoSignWin::CheckKeyLength(const std::uint8_t* data, std::size_t length, bool isPublic) const {
    std::size_t expected = 0;
    if (const VxStatus status = GetKeyLength(expected, isPublic); status != kSuccess) return status;
    return data != nullptr && length == expected ? kSuccess : kInvalidParameter;
}

VxStatus CVxCryptoSignWin::GetBlobKind(std::uint32_t magic, bool& isPublic) const {
    // The first three constants mark public blobs and the last three private ones; any other magic
    // is kInvalidParameter.
    switch (magic) {
    case 0x31534345:
    case 0x33534345:
    case 0x35534345:
        isPublic = true;
        return kSuccess;
    case 0x32534345:
    case 0x34534345:
    case 0x36534345:
        isPublic = false;
        return kSuccess;
    default:
        return kInvalidParameter;
    }
}

VxStatus CVxCryptoSignWin::_MakeWinKeyPairBlob(std::uint32_t magic, const std::uint8_t* data,
                                               std::vector<std::uint8_t>& blob) const {
    bool isPublic = false;
    if (const VxStatus status = GetBlobKind(magic, isPublic); status != kSuccess) return status;
    if (!traits_) return kInvalidState;
    if (data == nullptr) return kInvalidParameter;
    const std::size_t keySize = traits_->GetKeySize();
    // Example with key size 32: a public blob is 8 + 64 = 72 bytes with X||Y at offset 8. A
    // private blob is 8 + 96 = 104 bytes with d at offset 72.
    blob.assign(kBlobHeader + (isPublic ? 2 : 3) * keySize, 0);
    PutLe32(blob.data(), magic);
    PutLe32(blob.data() + 4, static_cast<std::uint32_t>(keySize));
    // A public key follows the header; a private key follows X and Y, which stay zero.
    std::memcpy(blob.data() + kBlobHeader + (isPublic ? 0 : 2 * keySize), data, isPublic ? 2 * keySize : keySize);
    return kSuccess;
}

VxStatus CVxCryptoSignWin::_ExtractKeyData(const std::vector<std::uint8_t>& blob,
                                           std::vector<std::uint8_t>& data) const {
    // The reverse of _MakeWinKeyPairBlob. The header must fit first, so the later subtraction
    // cannot wrap.
    if (blob.size() < kBlobHeader) return kInvalidParameter;
    bool isPublic = false;
    if (const VxStatus status = GetBlobKind(GetLe32(blob.data()), isPublic); status != kSuccess) return status;
    const std::size_t keySize = GetLe32(blob.data() + 4);
    // A zero key size or a blob too short for its kind is refused. Extra trailing bytes are
    // allowed and ignored.
    if (keySize == 0 || blob.size() - kBlobHeader < (isPublic ? 2 : 3) * keySize) return kInvalidParameter;
    const auto begin = blob.begin() + static_cast<std::ptrdiff_t>(kBlobHeader + (isPublic ? 0 : 2 * keySize));
    data.assign(begin, begin + static_cast<std::ptrdiff_t>(isPublic ? 2 * keySize : keySize));
    return kSuccess;
}

VxStatus CVxCryptoSignWin::ImportKeyPair(const char* blobType, const std::vector<std::uint8_t>& blob,
                                         detail::EvpPkey& key) const {
    if (blobType == nullptr || blob.size() < kBlobHeader) return kInvalidParameter;
    // The blob type must be exactly one of the two names; anything else is kNotSupported.
    const bool isPublic = std::strcmp(blobType, kPublicBlobType) == 0;
    if (!isPublic && std::strcmp(blobType, kPrivateBlobType) != 0) return kNotSupported;
    // Only P-256 blobs of the matching kind: magic ECS1 or ECS2 and a 32-byte key size.
    const std::uint32_t magic = GetLe32(blob.data());
    if (magic != (isPublic ? kEccPublicP256Magic : kEccPrivateP256Magic) || GetLe32(blob.data() + 4) != kHalf ||
        blob.size() != kBlobHeader + (isPublic ? 2 : 3) * kHalf) {
        return kInvalidParameter;
    }
    // A private key is built from d alone and its public point is computed, so the zero X and Y in
    // the blob are never read. EcKey refuses an off-curve point or an out-of-range d, which gives
    // kInvalidParameter.
    key = isPublic ? detail::MakePublicKey(blob.data() + kBlobHeader)
                   : detail::MakePrivateKey(blob.data() + kBlobHeader + 2 * kHalf);
    return key ? kSuccess : kInvalidParameter;
}

}  // namespace VxCryptoLib
