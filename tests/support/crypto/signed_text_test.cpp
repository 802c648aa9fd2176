// The signature trailer of signed scripts and update files, the update-file check and PEM keys.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/crypto/BuiltInKeys.h"
#include "support/crypto/KeyPem.h"
#include "support/crypto/SignatureCheck.h"
#include "support/crypto/SignedText.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/DemoSigning.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

using namespace VxCryptoLib;

namespace {

// Reads a file from the keys folder of the examples directory.
std::string DemoFile(const char* name) {
    return Lodestar::Testing::ReadWholeFile(std::string(LODESTAR_EXAMPLES_DIR) + "/keys/" + name);
}

std::string Signed(const std::string& content, TrailerStyle style) {
    return Lodestar::Testing::DemoSigned(content, style);
}

// The short trailer is the last 134 bytes: four bytes, 128 digits and two closing bytes. The
// longer one is the last 137 bytes: six bytes, 128 digits and three closing bytes. For example,
// "content" plus a 134-byte trailer is 141 bytes, which gives signedLength 7.
TEST(SignatureTrailer, IsFoundByLengthWithTheLongerFormOnlyAfterAClosingMarkupComment) {
    const std::string hex(128, 'a');
    const struct {
        std::string text;
        bool found;
        std::size_t signedLength;
    } cases[] = {
        {std::string(130, 'x'), false, 0},
        {std::string(131, 'x'), false, 0},  // would need 134
        {std::string(134, 'x'), true, 0},
        {"content" + std::string(4, '-') + hex + "*/", true, 7},
        {"content" + std::string(6, '-') + hex + "-->", true, 7},
        {std::string(131, 'x') + "-->", false, 0},  // 134 bytes, but the longer form needs 137
        {std::string(134, 'x') + "-->", true, 0},
        {"content" + std::string(4, '-') + hex + "->", true, 7},  // two characters: the short form
    };
    // Only lengths and the "-->" ending are checked, so 134 'x' bytes count as a trailer with
    // nothing signed. A 134-byte text ending in "-->" is refused, because it then needs 137 bytes
    // and there is no fall-back to the short form.
    for (const auto& c : cases) {
        const auto trailer = LocateSignatureTrailer(c.text);
        ASSERT_EQ(trailer.has_value(), c.found) << c.text;
        if (!c.found) continue;
        EXPECT_EQ(trailer->signedLength, c.signedLength) << c.text;
        // hexOffset must point at the first digit: "aaa" in the cases with content, or the filler
        // 'x' bytes otherwise.
        EXPECT_EQ(c.text.substr(trailer->hexOffset, 3), c.signedLength == 7 ? "aaa" : "xxx");
    }
}

// Only an even count of hexadecimal digits, in either case, is accepted. Signs, spaces, a "0x"
// prefix and a trailing newline all fail.
TEST(SignatureTrailer, HexDigitsAreReadStrictly) {
    const struct {
        const char* hex;
        bool ok;
    } cases[] = {{"00ff7Fa0", true}, {"0", false},  {"", false},   {"0g", false}, {" f", false},
                 {"-1", false},      {"0x", false}, {"+f", false}, {"f\n", false}};
    for (const auto& c : cases) {
        // out holds 8 bytes, more than any case here decodes into.
        std::uint8_t out[8] = {};
        EXPECT_EQ(DecodeSignatureHex(c.hex, std::char_traits<char>::length(c.hex), out), c.ok) << '"' << c.hex << '"';
    }
    std::uint8_t out[4];
    ASSERT_TRUE(DecodeSignatureHex("00ff7Fa0", 8, out));
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x7F);
    EXPECT_EQ(out[3], 0xA0);
    // A null input is refused even with a positive length.
    EXPECT_FALSE(DecodeSignatureHex(nullptr, 2, out));
}

class DocumentSignature : public Lodestar::Testing::LoggerTest {
protected:
    // Lets tests pass strings. signedLength receives the length of the content that the signature
    // covers.
    bool Verify(const std::string& bytes, std::size_t& signedLength) {
        return NBoot::NSignatureCheck::VerifySignature(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                       bytes.size(), signedLength);
    }
};

TEST_F(DocumentSignature, AcceptsTheSignedContentInEitherTrailerForm) {
    const std::string update = "<update><command/></update>\n";
    for (const auto style : {TrailerStyle::Markup, TrailerStyle::Script}) {
        const std::string document = Signed(update, style);
        std::size_t signedLength = 0;
        EXPECT_TRUE(Verify(document, signedLength));
        // In both forms signedLength equals the content length, so the trailer itself is not part
        // of what was signed.
        EXPECT_EQ(signedLength, update.size());
    }
    EXPECT_TRUE(Signed(update, TrailerStyle::Markup).ends_with("-->"));
}

TEST_F(DocumentSignature, RefusesTamperedShortMalformedAndForeignSignatures) {
    const std::string document = Signed("<update><command/></update>\n", TrailerStyle::Markup);
    // In the markup form the 128 digits end three bytes before the end, just before "-->".
    const std::size_t hexAt = document.size() - 3 - 128;
    std::string upper = document;
    // Upper-case digits are expected to verify as well.
    for (std::size_t i = hexAt; i < hexAt + 128; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));

    std::string tampered = document;
    // XOR with 0x20 switches the case of one content letter.
    tampered[3] ^= 0x20;
    std::string nonHex = document;
    nonHex[hexAt + 5] = 'g';
    std::string spaced = document;
    spaced[hexAt] = ' ';
    std::string otherEnding = document;  // "-->" changed: the short form finds the wrong digits
    // With the last byte no longer '>', the short form is used. Its digit window starts one byte
    // later and ends on the first '-' of the old ending.
    otherEnding.back() = ' ';

    std::string foreign;  // a valid trailer made with another key
    {
        Lodestar::Testing::TempRoot root;
        // openssl genpkey writes a new P-256 key as PEM to standard output. SignWith uses it to
        // make a well-formed trailer that should not verify against the built-in key.
        const auto made = Lodestar::Testing::RunProgram(
            LODESTAR_OPENSSL_PROGRAM, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}, "", root);
        ASSERT_EQ(made.status, 0) << made.err;
        foreign = Lodestar::Testing::SignWith(made.out, "<update/>", TrailerStyle::Markup);
    }

    // The 133-byte case is one byte short of the shortest trailer, so like the empty input it
    // fails at parsing rather than at the digits.
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
        const wchar_t* message;
    } cases[] = {
        {"upper-case digits", upper, true, nullptr},
        {"tampered content", tampered, false, L"File Signature Verification failed"},
        {"non-hexadecimal digit", nonHex, false, L"Unable to convert hex string into binary"},
        {"space in the digits", spaced, false, L"Unable to convert hex string into binary"},
        {"other ending", otherEnding, false, nullptr},
        {"another key", foreign, false, L"File Signature Verification failed"},
        {"133 bytes", std::string(133, 'a'), false, L"Failed to parse the signature info buffer"},
        {"empty", std::string(), false, L"Failed to parse the signature info buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Records are cleared for each case so that Find counts only the messages this case
        // produced.
        ClearRecords();
        // A non-zero start value shows whether a failed check writes signedLength.
        std::size_t signedLength = 12345;
        EXPECT_EQ(Verify(c.bytes, signedLength), c.valid);
        if (!c.valid) {
            EXPECT_EQ(signedLength, 12345u);  // untouched on failure
        }
        if (c.message) {
            EXPECT_EQ(Find(c.message).size(), 1u);
        }
    }
    std::size_t signedLength = 0;
    // A null buffer is refused even when a length is given.
    EXPECT_FALSE(NBoot::NSignatureCheck::VerifySignature(nullptr, 200, signedLength));
}

// The demo PEM files must decode to the built-in public key. Each key must also survive a
// write-then-read round trip unchanged.
TEST(KeyPem, DemoKeysAreTheBuiltInPairAndRoundTrip) {
    const auto d = PrivateKeyFromPem(DemoFile("demo-signing-key.pem"));
    const auto xy = PublicKeyFromPem(DemoFile("demo-signing-public.pem"));
    ASSERT_TRUE(d && xy);
    EXPECT_EQ(*xy, BuiltInPublicKey());
    EXPECT_EQ(PrivateKeyFromPem(PrivateKeyToPem(*d)), d);
    EXPECT_EQ(PublicKeyFromPem(PublicKeyToPem(*xy)), xy);
    // A public-key PEM is not accepted as a private key, and text that is not base64 is refused.
    EXPECT_FALSE(PrivateKeyFromPem(DemoFile("demo-signing-public.pem")));
    EXPECT_FALSE(PublicKeyFromPem("-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n"));

    // Another curve is not a signing key here.
    Lodestar::Testing::TempRoot root;
    const auto p384 = Lodestar::Testing::RunProgram(
        LODESTAR_OPENSSL_PROGRAM, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}, "", root);
    ASSERT_EQ(p384.status, 0) << p384.err;
    // A P-384 private key is refused, so only P-256 keys are read here.
    EXPECT_FALSE(PrivateKeyFromPem(p384.out));
}

}  // namespace
