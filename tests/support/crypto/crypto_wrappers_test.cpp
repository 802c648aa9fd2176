// The crypto wrappers against published test vectors, their status codes, and ECDSA signatures
// exchanged with the openssl command-line program.
#include <gtest/gtest.h>

#include <openssl/ecdsa.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/crypto/BuiltInKeys.h"
#include "support/crypto/CryptoStatus.h"
#include "support/crypto/MD5Checksum.h"
#include "support/crypto/VxCryptoHashWin.h"
#include "support/crypto/VxCryptoLib.h"
#include "support/crypto/VxCryptoSignWin.h"
#include "support/crypto/VxCryptoSymmetricWin.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

using namespace VxCryptoLib;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the string two characters at a time as one hexadecimal byte, so "2b7e" gives {0x2b, 0x7e}.
// An odd final character is ignored because the loop needs a full pair.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Writes each byte as its high nibble, then its low nibble, in lower case. So 0xBA becomes "ba",
// which matches the lower-case digests in the tables below.
std::string ToHex(const std::uint8_t* data, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

// Views the string's bytes as unsigned without copying. The pointer is valid only while the string
// lives, so Data("x") works only inside the full expression that builds the temporary.
const std::uint8_t* Data(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// For each case the test checks the reported digest and block lengths and the one-shot digest
// against a published vector. It then builds the same digest again from several AddToHash calls.
TEST(VxCryptoHash, KnownDigestsOneShotAndStreamed) {
    const std::string million(1000000, 'a');
    const struct {
        CRYPTO_HASH_ALG_ID id;
        std::string message;
        std::size_t size;
        std::size_t block;
        const char* digest;
    } cases[] = {
        {CRYPTO_HASH_ALG_SHA256, "abc", 32, 64, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {CRYPTO_HASH_ALG_SHA256, "", 32, 64, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {CRYPTO_HASH_ALG_SHA256, million, 32, 64, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {CRYPTO_HASH_ALG_SHA384, "abc", 48, 128,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {CRYPTO_HASH_ALG_SHA512, "abc", 64, 128,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        CVxCryptoHashWin hash;
        ASSERT_EQ(hash.Initialize(c.id), kSuccess);
        std::size_t size = 0;
        std::size_t block = 0;
        ASSERT_EQ(hash.GetHashLength(size), kSuccess);
        ASSERT_EQ(hash.GetBlockLength(block), kSuccess);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(block, c.block);
        Bytes out(size);
        // The empty message is passed as nullptr with length zero and is expected to succeed. The
        // next test shows that a non-null pointer with length zero is refused.
        ASSERT_EQ(hash.Hash(c.message.empty() ? nullptr : Data(c.message), c.message.size(), out.data()), kSuccess);
        EXPECT_EQ(ToHex(out.data(), size), c.digest);
        // The same message in uneven pieces; the object was reset by the one-shot digest.
        if (c.message.empty()) continue;
        // Piece sizes grow as 1, 4, 13, 40, 121 and so on. For "abc" the first call takes "a" and
        // the second is clipped to the two remaining bytes "bc". For the million-byte message the
        // boundaries fall at uneven offsets inside the hash blocks.
        for (std::size_t at = 0, piece = 1; at < c.message.size(); at += piece, piece = piece * 3 + 1) {
            const std::size_t n = std::min(piece, c.message.size() - at);
            ASSERT_EQ(hash.AddToHash(Data(c.message) + at, n), kSuccess);
        }
        Bytes streamed(size);
        ASSERT_EQ(hash.GetFinalHash(streamed.data(), streamed.size()), kSuccess);
        EXPECT_EQ(streamed, out);
    }
}

// Status codes are checked in call order, since whether a call is refused depends on the calls
// made before it.
TEST(VxCryptoHash, FinalHashStartsTheNextMessageAndRefusesBadCalls) {
    CVxCryptoHashWin hash;
    std::uint8_t out[32];
    EXPECT_EQ(hash.AddToHash(Data("x"), 1), kInvalidState);  // before Initialize
    // An identifier outside the listed algorithms is refused rather than replaced by a default.
    EXPECT_EQ(hash.Initialize(static_cast<CRYPTO_HASH_ALG_ID>(4)), kNotSupported);
    ASSERT_EQ(hash.Initialize(CRYPTO_HASH_ALG_SHA256), kSuccess);
    EXPECT_STREQ(hash.GetAlgorithmName(), "SHA256");
    // Initialize alone is not enough: a digest needs at least one AddToHash first.
    EXPECT_EQ(hash.GetFinalHash(out, sizeof out), kInvalidState);  // no data yet
    EXPECT_EQ(hash.AddToHash(Data("x"), 0), kInvalidParameter);
    EXPECT_EQ(hash.AddToHash(nullptr, 1), kInvalidParameter);
    EXPECT_EQ(hash.Hash(Data("x"), 0, out), kInvalidParameter);
    EXPECT_EQ(hash.Hash(Data("x"), 1, nullptr), kInvalidParameter);
    // Keyed hashing is refused with a status code of its own.
    EXPECT_EQ(hash.CreateHashHandle(Data("key"), 3), kHmacNotSupported);

    // Re-initialising gives a fresh SHA-256 state for the reset check that follows.
    ASSERT_EQ(hash.Initialize(CRYPTO_HASH_ALG_SHA256), kSuccess);
    ASSERT_EQ(hash.AddToHash(Data("ab"), 2), kSuccess);
    ASSERT_EQ(hash.GetFinalHash(out, sizeof out), kSuccess);
    // The digest of "abc" expected below proves that the earlier "ab" did not carry over past
    // GetFinalHash.
    ASSERT_EQ(hash.AddToHash(Data("abc"), 3), kSuccess);  // "ab" is gone
    ASSERT_EQ(hash.GetFinalHash(out, sizeof out), kSuccess);
    EXPECT_EQ(ToHex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // After a digest, the object again needs data before it can produce the next one.
    EXPECT_EQ(hash.GetFinalHash(out, sizeof out), kInvalidState);
}

TEST(MD5Checksum, Rfc1321TestSuite) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The loop relies on Final returning the object to the empty state. Otherwise each digest
    // would cover all earlier messages as well.
    CMD5Checksum md5;  // one object: Final starts the next message
    for (const auto& c : cases) {
        // In two pieces, split off the block boundary.
        const std::size_t half = c.message.size() / 2 + 1;
        // For the 80-character message half is 41, giving pieces of 41 and 39 bytes. For "" the
        // first Update gets zero bytes. For "a" half is 1, so the second Update is skipped.
        md5.Update(c.message.data(), std::min(half, c.message.size()));
        if (half < c.message.size()) md5.Update(c.message.data() + half, c.message.size() - half);
        EXPECT_EQ(md5.Final(), c.digest) << '"' << c.message << '"';
    }
    md5.Update(nullptr, 3);  // unreadable bytes spoil the message rather than being skipped
    // The spoiled message yields an empty string instead of a digest.
    EXPECT_EQ(md5.Final(), "");
    // Final resets even after a failure, so calling it with no data gives the empty-message digest
    // from the first case.
    EXPECT_EQ(md5.Final(), "d41d8cd98f00b204e9800998ecf8427e");
}

// Each test gets a cipher prepared by the library's free Initialize, plus the CBC-AES128 key and
// IV. The cipher itself is keyed only when a test calls SetKeyIV.
class VxCryptoAes : public ::testing::Test {
protected:
    void SetUp() override {
        // The free Initialize leaves key_ and iv_ as 16 zero bytes each. The asserts pin that
        // before the vectors are overwritten.
        ASSERT_EQ(Initialize(cipher_, key_, iv_), kSuccess);
        ASSERT_EQ(key_, Bytes(16, 0));
        ASSERT_EQ(iv_, Bytes(16, 0));
        // NIST SP 800-38A, F.2.1 (CBC-AES128).
        key_ = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
        iv_ = FromHex("000102030405060708090a0b0c0d0e0f");
    }
    CVxCryptoSymmetricWin cipher_;
    Bytes key_;
    Bytes iv_;
};

TEST_F(VxCryptoAes, EncryptsTheStandardVectorWithPaddingAndDecryptsItBack) {
    const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const std::uint8_t* result = nullptr;
    std::size_t length = 0;
    // Encrypt before SetKeyIV reports kInvalidState, which shows that Initialize alone does not
    // key the cipher.
    EXPECT_EQ(cipher_.Encrypt(plain.data(), 16, result, length), kInvalidState);  // no key yet
    ASSERT_EQ(SetKeyIV(cipher_, key_, iv_), kSuccess);

    ASSERT_EQ(cipher_.Encrypt(plain.data(), plain.size(), result, length), kSuccess);
    ASSERT_EQ(length, 48u);  // two whole blocks gain a block of padding
    // The output is copied so that later calls can reuse result and length.
    const Bytes first(result, result + length);
    // Only the first 32 bytes are compared, which are the two published CBC blocks. The third
    // block is padding, which the standard vector does not include.
    EXPECT_EQ(ToHex(result, 32), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    // The stored vector does not advance: the same plaintext gives the same ciphertext.
    ASSERT_EQ(cipher_.Encrypt(plain.data(), plain.size(), result, length), kSuccess);
    EXPECT_EQ(Bytes(result, result + length), first);

    // Decrypt removes the padding block and gives back the original 32 bytes.
    ASSERT_EQ(cipher_.Decrypt(first.data(), first.size(), result, length), kSuccess);
    EXPECT_EQ(Bytes(result, result + length), plain);

    // Lengths around the block size.
    for (std::size_t n : {1u, 15u, 16u, 17u}) {
        ASSERT_EQ(cipher_.Encrypt(plain.data(), n, result, length), kSuccess);
        // The expected length is the next multiple of 16 strictly above n: 1 and 15 give 16, while
        // 16 and 17 give 32.
        EXPECT_EQ(length, (n / 16 + 1) * 16) << n;
        const Bytes sealed(result, result + length);
        ASSERT_EQ(cipher_.Decrypt(sealed.data(), sealed.size(), result, length), kSuccess);
        EXPECT_EQ(Bytes(result, result + length), Bytes(plain.begin(), plain.begin() + n));
    }
}

TEST_F(VxCryptoAes, RefusesBadKeysInputsAndPadding) {
    const std::uint8_t* result = nullptr;
    std::size_t length = 0;
    // A 15-byte key and a 17-byte IV are refused. Among these cases only 16-byte values are
    // accepted.
    EXPECT_EQ(SetKeyIV(cipher_, Bytes(15, 1), iv_), kInvalidParameter);
    EXPECT_EQ(SetKeyIV(cipher_, key_, Bytes(17, 1)), kInvalidParameter);
    EXPECT_EQ(cipher_.SetKeyIV(nullptr, iv_.data()), kInvalidParameter);
    ASSERT_EQ(SetKeyIV(cipher_, key_, iv_), kSuccess);
    const std::uint8_t byte = 0;
    // Zero-length and null inputs are refused after keying, so these refusals come from the input
    // checks and not from a missing key.
    EXPECT_EQ(cipher_.Encrypt(&byte, 0, result, length), kInvalidParameter);
    EXPECT_EQ(cipher_.Encrypt(nullptr, 16, result, length), kInvalidParameter);

    const std::string plain = "sixteen bytes!!!";
    ASSERT_EQ(cipher_.Encrypt(Data(plain), plain.size(), result, length), kSuccess);
    // A 16-byte plaintext seals to 32 bytes: one data block and one whole padding block.
    Bytes sealed(result, result + length);
    // 31 bytes is not a multiple of the block size, so Decrypt refuses it and clears result.
    EXPECT_EQ(cipher_.Decrypt(sealed.data(), sealed.size() - 1, result, length), kInvalidBufferSize);
    EXPECT_EQ(result, nullptr);
    sealed[15] ^= 0x01;  // flips the last plaintext byte: padding 0x10 becomes 0x11, which is invalid
    // In CBC the first ciphertext block is XORed into the second decrypted block. Flipping a bit
    // of byte 15 in the first block therefore flips the same bit of byte 15 in the padding block,
    // which held 0x10.
    EXPECT_EQ(cipher_.Decrypt(sealed.data(), sealed.size(), result, length), kDataError);
    EXPECT_EQ(result, nullptr);
    // On a padding failure both outputs are cleared, so no partial plaintext is reported.
    EXPECT_EQ(length, 0u);
}

// Each test starts with a freshly generated key pair: a 64-byte public key in public_ and a
// 32-byte private key in private_.
class VxCryptoEcdsa : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(signer_.Initialize(), kSuccess);
        ASSERT_EQ(signer_.GenerateKeyPair(public_.data(), public_.size(), private_.data(), private_.size()), kSuccess);
        ASSERT_EQ(verifier_.Initialize(), kSuccess);
    }
    // Sets the private key afresh, feeds in the whole message and collects the 64-byte signature.
    // EXPECT is used rather than ASSERT because the helper returns a value.
    Bytes Sign(const std::string& message) {
        EXPECT_EQ(signer_.SetPrivateKey(private_.data(), private_.size()), kSuccess);
        EXPECT_EQ(signer_.AddData(Data(message), message.size()), kSuccess);
        Bytes signature(64);
        EXPECT_EQ(signer_.GetSignature(signature.data(), signature.size()), kSuccess);
        return signature;
    }
    // Sets the public key on every call, adds the message and returns the status, so tests can
    // compare it with kSuccess or with a refusal.
    VxStatus Verify(const std::string& message, const Bytes& signature) {
        EXPECT_EQ(verifier_.SetPublicKey(public_.data(), public_.size()), kSuccess);
        EXPECT_EQ(verifier_.AddData(Data(message), message.size()), kSuccess);
        return verifier_.VerifySignature(signature.data(), signature.size());
    }

    CVxCryptoSignWin signer_{std::make_unique<CVxCryptoHashWin>()};
    CVxCryptoSignWin verifier_{std::make_unique<CVxCryptoHashWin>()};
    std::array<std::uint8_t, 64> public_{};
    std::array<std::uint8_t, 32> private_{};
};

TEST_F(VxCryptoEcdsa, SignaturesVerifyOnlyForTheirMessageAndKey) {
    const Bytes signature = Sign("the message");
    EXPECT_EQ(Verify("the message", signature), kSuccess);
    // A mismatch is reported as kInvalidState, not as a separate verification status. One changed
    // character is enough to cause it.
    EXPECT_EQ(Verify("the messagE", signature), kInvalidState);
    Bytes flipped = signature;
    // Byte 40 lies in the s half of the r||s signature, which starts at byte 32.
    flipped[40] ^= 0x04;
    EXPECT_EQ(Verify("the message", flipped), kInvalidState);
    EXPECT_EQ(Verify("the message", Bytes(64, 0)), kInvalidState);  // r = s = 0

    // The same size variable is reused for all three queries, and each call overwrites it.
    std::size_t size = 0;
    ASSERT_EQ(signer_.GetSignatureLength(size), kSuccess);
    EXPECT_EQ(size, 64u);
    ASSERT_EQ(signer_.GetPublicKeyLength(size), kSuccess);
    EXPECT_EQ(size, 64u);
    ASSERT_EQ(signer_.GetPrivateKeyLength(size), kSuccess);
    EXPECT_EQ(size, 32u);
}

// The verifier's checks are probed in order: key, then data, then signature length.
TEST_F(VxCryptoEcdsa, RefusesWrongLengthsMissingKeysAndInvalidKeys) {
    const Bytes signature = Sign("m");
    EXPECT_EQ(verifier_.VerifySignature(signature.data(), 64), kInvalidState);  // no public key
    ASSERT_EQ(verifier_.SetPublicKey(public_.data(), public_.size()), kSuccess);
    EXPECT_EQ(verifier_.VerifySignature(signature.data(), 64), kInvalidState);  // no data
    ASSERT_EQ(verifier_.AddData(Data("m"), 1), kSuccess);
    // A 63-byte signature is refused without consuming the buffered data, as the next call shows.
    EXPECT_EQ(verifier_.VerifySignature(signature.data(), 63), kInvalidParameter);
    EXPECT_EQ(verifier_.VerifySignature(signature.data(), 64), kSuccess);  // the data was still there
    EXPECT_EQ(verifier_.AddData(Data("m"), 0), kInvalidParameter);

    std::uint8_t out[64];
    // verifier_ has only ever received a public key, so signing is refused.
    EXPECT_EQ(verifier_.GetSignature(out, sizeof out), kInvalidState);  // no private key
    EXPECT_EQ(verifier_.SetPublicKey(public_.data(), 63), kInvalidParameter);
    EXPECT_EQ(verifier_.SetPrivateKey(private_.data(), 31), kInvalidParameter);
    // The point with its last byte of Y altered is expected to be refused by the key check.
    auto offCurve = public_;
    offCurve[63] ^= 0x01;
    EXPECT_EQ(verifier_.SetPublicKey(offCurve.data(), offCurve.size()), kInvalidParameter);
    const Bytes zero(32, 0);
    const Bytes order = FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // Zero and the value in order are both refused as private keys.
    EXPECT_EQ(verifier_.SetPrivateKey(zero.data(), 32), kInvalidParameter);
    EXPECT_EQ(verifier_.SetPrivateKey(order.data(), 32), kInvalidParameter);

    // An object built without Initialize refuses key operations with kInvalidState and reports
    // algorithm id 0.
    CVxCryptoSignWin uninitialised(std::make_unique<CVxCryptoHashWin>());
    EXPECT_EQ(uninitialised.SetPublicKey(public_.data(), public_.size()), kInvalidState);
    EXPECT_EQ(uninitialised.GenerateKeyPair(out, 64, out, 32), kInvalidState);
    EXPECT_EQ(uninitialised.GetAlgorithmId(), 0u);
    EXPECT_STREQ(verifier_.GetAlgorithmName(), "ECDSA_P256");
}

TEST_F(VxCryptoEcdsa, KeyBlobsHaveTheEllipticCurveLayout) {
    const struct {
        std::uint32_t magic;
        bool valid;
        bool isPublic;
    } kinds[] = {{0x31534345, true, true},   {0x33534345, true, true},  {0x35534345, true, true},
                 {0x32534345, true, false},  {0x34534345, true, false}, {0x36534345, true, false},
                 {0x37534345, false, false}, {0, false, false}};
    for (const auto& k : kinds) {
        // isPublic starts as the opposite of the expected answer, so the check fails unless
        // GetBlobKind writes it.
        bool isPublic = !k.isPublic;
        EXPECT_EQ(signer_.GetBlobKind(k.magic, isPublic), k.valid ? kSuccess : kInvalidParameter) << k.magic;
        if (k.valid) {
            EXPECT_EQ(isPublic, k.isPublic) << k.magic;
        }
    }

    Bytes blob;
    // A public blob is an 8-byte header followed by the 64 public bytes, 72 bytes in all. The
    // header holds the magic and the key length 32, both little-endian.
    ASSERT_EQ(signer_._MakeWinKeyPairBlob(0x31534345, public_.data(), blob), kSuccess);
    Bytes expected = FromHex("4543533120000000");  // "ECS1", 32
    expected.insert(expected.end(), public_.begin(), public_.end());
    EXPECT_EQ(blob, expected);
    Bytes data;
    ASSERT_EQ(signer_._ExtractKeyData(blob, data), kSuccess);
    EXPECT_EQ(data, Bytes(public_.begin(), public_.end()));

    // A private blob keeps the same kind of header, then 64 zero bytes, then the 32-byte private
    // key, 104 bytes in all.
    ASSERT_EQ(signer_._MakeWinKeyPairBlob(0x32534345, private_.data(), blob), kSuccess);
    expected = FromHex("4543533220000000");
    expected.resize(8 + 64, 0);  // X and Y stay zero
    expected.insert(expected.end(), private_.begin(), private_.end());
    EXPECT_EQ(blob, expected);
    ASSERT_EQ(signer_._ExtractKeyData(blob, data), kSuccess);
    EXPECT_EQ(data, Bytes(private_.begin(), private_.end()));

    // A magic outside the table is refused.
    EXPECT_EQ(signer_._MakeWinKeyPairBlob(0x12345678, public_.data(), blob), kInvalidParameter);
    // 50 bytes is shorter than both the 104-byte private blob and the 72-byte public one.
    blob.resize(50);
    EXPECT_EQ(signer_._ExtractKeyData(blob, data), kInvalidParameter);  // cut short
    detail::EvpPkey key;
    // The short blob is refused under the elliptic-curve blob type. The RSA type is refused as
    // unsupported whatever the bytes are.
    EXPECT_EQ(signer_.ImportKeyPair("ECCPUBLICBLOB", blob, key), kInvalidParameter);
    EXPECT_EQ(signer_.ImportKeyPair("RSAPUBLICBLOB", blob, key), kNotSupported);
}

// Signatures cross over to and from an independent implementation (the openssl program with the
// demo key): r||s on our side, DER on its side.
TEST(VxCryptoEcdsaInterop, SignaturesCrossOverWithTheOpensslProgram) {
    Lodestar::Testing::TempRoot root;
    const std::string message = "signed by someone else\n";
    const auto messagePath = root.Write("message.txt", message);
    const std::string keyDir = std::string(LODESTAR_EXAMPLES_DIR) + "/keys";
    // openssl dgst -sign hashes the message file with SHA-256 and writes a DER signature to
    // sig.der.
    const auto sign = Lodestar::Testing::RunProgram(LODESTAR_OPENSSL_PROGRAM,
                                                    {"dgst", "-sha256", "-sign", keyDir + "/demo-signing-key.pem",
                                                     "-out", (root.Path() / "sig.der").string(), messagePath.string()},
                                                    "", root);
    ASSERT_EQ(sign.status, 0) << sign.err;
    const std::string der = Lodestar::Testing::ReadWholeFile(root.Path() / "sig.der");
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_ECDSA_SIG parses the DER sequence of r and s and advances cursor past it.
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    ASSERT_NE(parsed, nullptr);
    Bytes raw(64);
    // BN_bn2binpad left-pads each integer to 32 big-endian bytes. This matters because DER drops
    // leading zeros, so r or s can be shorter than 32 bytes there.
    BN_bn2binpad(ECDSA_SIG_get0_r(parsed), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(parsed), raw.data() + 32, 32);
    ECDSA_SIG_free(parsed);

    // The built-in key (from the demo public key PEM at configure time) verifies it.
    CVxCryptoSignWin verifier(std::make_unique<CVxCryptoHashWin>());
    ASSERT_EQ(verifier.Initialize(), kSuccess);
    // The built-in key must be the public half of the demo signing key, or this verification
    // fails.
    ASSERT_EQ(verifier.SetPublicKey(BuiltInPublicKey().data(), 64), kSuccess);
    ASSERT_EQ(verifier.AddData(Data(message), message.size()), kSuccess);
    EXPECT_EQ(verifier.VerifySignature(raw.data(), raw.size()), kSuccess);

    // And the program verifies ours, made with a fresh key.
    CVxCryptoSignWin signer(std::make_unique<CVxCryptoHashWin>());
    std::array<std::uint8_t, 64> xy{};
    std::array<std::uint8_t, 32> d{};
    ASSERT_EQ(signer.Initialize(), kSuccess);
    ASSERT_EQ(signer.GenerateKeyPair(xy.data(), 64, d.data(), 32), kSuccess);
    ASSERT_EQ(signer.SetPrivateKey(d.data(), 32), kSuccess);
    ASSERT_EQ(signer.AddData(Data(message), message.size()), kSuccess);
    ASSERT_EQ(signer.GetSignature(raw.data(), raw.size()), kSuccess);
    ECDSA_SIG* ours = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both BIGNUMs, so the ECDSA_SIG_free below releases them
    // too.
    ECDSA_SIG_set0(ours, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    unsigned char* encoded = nullptr;
    // Given a null output pointer, i2d_ECDSA_SIG allocates the buffer itself. OPENSSL_free
    // releases it after it has been written to disk.
    const int size = i2d_ECDSA_SIG(ours, &encoded);
    ECDSA_SIG_free(ours);
    ASSERT_GT(size, 0);
    root.Write("ours.der", std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size)));
    OPENSSL_free(encoded);
    // The public key as the program reads it: a DER SubjectPublicKeyInfo of the P-256 point.
    std::string spki = std::string(
        reinterpret_cast<const char*>(FromHex("3059301306072a8648ce3d020106082a8648ce3d03010703420004").data()), 27);
    spki.append(reinterpret_cast<const char*>(xy.data()), xy.size());
    const auto publicPath = root.Write("public.der", spki);
    const auto verify =
        Lodestar::Testing::RunProgram(LODESTAR_OPENSSL_PROGRAM,
                                      {"dgst", "-sha256", "-verify", publicPath.string(), "-keyform", "DER",
                                       "-signature", (root.Path() / "ours.der").string(), messagePath.string()},
                                      "", root);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    // openssl prints "Verified OK" on success, so the test checks both the exit status and that
    // text.
    EXPECT_NE(verify.out.find("Verified OK"), std::string::npos) << verify.out;
}

}  // namespace
