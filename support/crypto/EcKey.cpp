/*
 * Converts raw P-256 key bytes to and from OpenSSL EVP_PKEY objects through the OpenSSL 3
 * parameter interface. MakePublicKey and MakePrivateKey both end in FromData. FromData builds
 * parameters from the group name, the uncompressed public point and, for a pair, the private
 * scalar, then imports them. The extractors first check for an EC key on the P-256 group, then
 * write fixed 32-byte big-endian values. Any OpenSSL failure gives a null key or false.
 */
#include "support/crypto/EcKey.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>

namespace VxCryptoLib::detail {
namespace {

using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// Bytes per coordinate and per private scalar on P-256. An uncompressed point takes 1 + 2 × 32 =
// 65 bytes.
constexpr std::size_t kCoordinate = 32;

// Builds a key from the group name, the uncompressed point and (for a key pair) d.
EvpPkey FromData(const unsigned char* point, const BIGNUM* d) {
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kP256GroupName, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point, 1 + 2 * kCoordinate) ||
        (d != nullptr && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d))) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpPkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0) return nullptr;
    EVP_PKEY* key = nullptr;
    // Importing the point checks that it lies on the curve.
    if (EVP_PKEY_fromdata(context.get(), &key, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <=
        0) {
        return nullptr;
    }
    return EvpPkey(key);
}

bool CoordinateParam(const EVP_PKEY* key, const char* name, std::uint8_t* out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) <= 0) return false;
    const Bignum value(raw);
    // Padding to exactly 32 bytes keeps leading zeros, so a value that fits in 31 bytes still
    // fills the field. A value needing more than 32 bytes makes the call return false.
    return BN_bn2binpad(value.get(), out, kCoordinate) == static_cast<int>(kCoordinate);
}

}  // namespace

EvpPkey MakePublicKey(const std::uint8_t* xy) {
    // xy must hold 64 bytes, X then Y. The uncompressed-form prefix byte goes in front of them.
    unsigned char point[1 + 2 * kCoordinate];
    point[0] = POINT_CONVERSION_UNCOMPRESSED;
    std::memcpy(point + 1, xy, 2 * kCoordinate);
    return FromData(point, nullptr);
}

EvpPkey MakePrivateKey(const std::uint8_t* d) {
    const EcGroup group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    const SecretBignum scalar(BN_bin2bn(d, kCoordinate, nullptr));
    // The scalar must lie in 1..n-1, where n is the group order. Zero, or any value at or above
    // the order, is refused before any point is computed.
    if (!group || !scalar || BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        return nullptr;
    }
    const EcPoint publicPoint(EC_POINT_new(group.get()));
    unsigned char point[1 + 2 * kCoordinate];
    // The public point is computed as d times the generator, because the import takes both the
    // point and d.
    if (!publicPoint || !EC_POINT_mul(group.get(), publicPoint.get(), scalar.get(), nullptr, nullptr, nullptr) ||
        EC_POINT_point2oct(group.get(), publicPoint.get(), POINT_CONVERSION_UNCOMPRESSED, point, sizeof point,
                           nullptr) != sizeof point) {
        return nullptr;
    }
    return FromData(point, scalar.get());
}

bool IsP256Key(const EVP_PKEY* key) {
    // The group name is read into a 64-byte buffer. If the name does not fit, the read fails and
    // the key is not treated as P-256.
    char group[64] = {};
    std::size_t length = 0;
    return key != nullptr && EVP_PKEY_is_a(key, "EC") &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) > 0 &&
           std::strcmp(group, kP256GroupName) == 0;
}

bool ExtractPublicKey(const EVP_PKEY* key, std::uint8_t* xy) {
    return IsP256Key(key) && CoordinateParam(key, OSSL_PKEY_PARAM_EC_PUB_X, xy) &&
           CoordinateParam(key, OSSL_PKEY_PARAM_EC_PUB_Y, xy + kCoordinate);
}

bool ExtractPrivateKey(const EVP_PKEY* key, std::uint8_t* d) {
    BIGNUM* raw = nullptr;
    if (!IsP256Key(key) || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) <= 0) return false;
    // SecretBignum takes ownership of the fetched private scalar and releases it when the function
    // returns.
    const SecretBignum scalar(raw);
    return BN_bn2binpad(scalar.get(), d, kCoordinate) == static_cast<int>(kCoordinate);
}

}  // namespace VxCryptoLib::detail
