// The script signature check: the trailer, its diagnostics and the built-in key.
#include "script/SignatureCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testing/CaptureBackend.h"
#include "tests/testing/DemoSigning.h"

namespace {

using VxCryptoLib::TrailerStyle;

using Lodestar::Testing::DemoSigned;
using Lodestar::Testing::SignWith;

// The fixture captures diagnostics so each refusal can be matched by message, level, file and
// function.
class ScriptSignatureCheck : public Lodestar::Testing::LoggerTest {};

TEST_F(ScriptSignatureCheck, VerifiesSignedTextAndNamesEachRefusal) {
    const std::string script = "function tl_engine_start() { return '\xC3\xA9t\xC3\xA9'; }\n";
    // DemoSigned appends a trailer in either comment style, and both must verify against the same
    // text.
    const std::string signedScript = DemoSigned(script, TrailerStyle::Script);
    const std::string signedMarkup = DemoSigned(script, TrailerStyle::Markup);
    std::string tampered = signedScript;
    // Changing one covered byte keeps the trailer well formed, so only the cryptographic check can
    // fail.
    tampered[10] = 'X';
    std::string oddDigit = signedScript;
    // These indexes assume the trailer starts right after the script text, with its hex digits
    // four characters in. Both edits break digit parsing rather than the signature.
    oddDigit[script.size() + 4 + 7] = 'z';
    std::string hexPrefix = signedScript;  // a digit pair written the way strtoul would still read
    hexPrefix[script.size() + 4] = '+';
    // 130 characters cannot hold a full trailer, so parsing fails before any hex is read.
    const std::string tooShort(130, ' ');
    const std::string emptyContent(4 + 128 + 2, '0');               // a trailer and nothing it could cover
    const std::string shortMarkup = std::string(131, '0') + "-->";  // 134 bytes: too short for "-->"

    const struct {
        const char* name;
        std::string text;
        bool valid;
        const wchar_t* message;
        std::uint32_t level;
    } cases[] = {
        {"block comment", signedScript, true, nullptr, 0},
        {"markup comment", signedMarkup, true, nullptr, 0},
        {"tampered byte", tampered, false, L"Signature Verification failed", 3},
        {"non-hexadecimal digit", oddDigit, false, L"Unable to convert hex string into binary", 4},
        {"sign before a digit", hexPrefix, false, L"Unable to convert hex string into binary", 4},
        {"130 characters", tooShort, false, L"Failed to parse the signature info buffer", 4},
        {"short markup trailer", shortMarkup, false, L"Failed to parse the signature info buffer", 4},
        {"no content", emptyContent, false, L"Failed to add data buffer", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRecords();
        std::size_t signedLength = 0;
        // For a valid input, signedLength receives the length of the text the trailer covers,
        // which equals the unsigned script.
        EXPECT_EQ(Zentra::Script::SignatureCheck::VerifySignature(c.text.data(), c.text.size(), signedLength), c.valid);
        if (c.valid) {
            EXPECT_EQ(signedLength, script.size());
            EXPECT_TRUE(Records().empty());
        } else {
            const auto found = Find(c.message);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].level, c.level);
            EXPECT_EQ(found[0].file, "SignatureCheck");
            EXPECT_EQ(found[0].function, "Zentra::Script::SignatureCheck::VerifySignature");
        }
    }
    std::size_t signedLength = 0;
    // A null buffer is refused even when a nonzero length is given.
    EXPECT_FALSE(Zentra::Script::SignatureCheck::VerifySignature(nullptr, 200, signedLength));
}

TEST_F(ScriptSignatureCheck, OnlyTheBuiltInKeyIsTrusted) {
    Lodestar::Testing::TempRoot root;
    // A freshly generated key yields a well-formed trailer, yet verification fails because only
    // the key built into SignatureCheck is accepted.
    const auto key = Lodestar::Testing::RunProgram(
        LODESTAR_OPENSSL_PROGRAM, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}, "", root);
    ASSERT_EQ(key.status, 0) << key.err;
    const std::string text = SignWith(key.out, "var x = 1;\n", TrailerStyle::Script);
    std::size_t signedLength = 0;
    EXPECT_FALSE(Zentra::Script::SignatureCheck::VerifySignature(text.data(), text.size(), signedLength));
    EXPECT_EQ(Find(L"Signature Verification failed").size(), 1u);
}

}  // namespace
