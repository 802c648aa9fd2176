// The updater's file check with the built-in key material: the demo publisher's signed image is
// accepted through a path in the system's form, and a refusal is logged with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/text/Utf.h"
#include "support/crypto/BuiltInKeys.h"
#include "support/crypto/SignatureCheck.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/CodeSigning.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

using namespace Lodestar::Testing;

class FileSignatureCheck : public LoggerTest {};

// Converts a UTF-8 path to a wide string and swaps forward slashes for backslashes, the form the
// checker is given.
std::wstring SystemPath(const std::string& posixPath) {
    std::wstring path = Lodestar::Text::Utf8ToWide(posixPath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

TEST_F(FileSignatureCheck, AcceptsTheDemoPublisherAndLogsWhyOthersAreRefused) {
    const Credential demo = LoadCredential(LODESTAR_EXAMPLES_DIR "/keys/demo-code-signing.pem",
                                           LODESTAR_EXAMPLES_DIR "/keys/demo-code-signing-key.pem");
    // The test skips rather than fails when this build's accepted organisations do not include the
    // demo publisher, because the signed file could not pass then.
    const auto& names = VxCryptoLib::AcceptedOrganisations();
    if (std::find(names.begin(), names.end(), "Lodestar Demo Publisher") == names.end()) {
        GTEST_SKIP() << "this build does not trust the demo code-signing material";
    }
    TempRoot root;
    SigningRequest request;
    request.signer = &demo;
    const std::string good = SignFile(root, UnsignedPe(root, "setup.exe"), "setup.signed.exe", request);
    ASSERT_FALSE(good.empty());
    EXPECT_TRUE(NBoot::NSignatureCheck::VerifyFileSignature(SystemPath(good).c_str()));
    EXPECT_TRUE(Find(L"not trusted").empty());

    std::string bytes = ReadWholeFile(good);
    // Flipping one bit inside the signed image must make the check refuse it with a hash mismatch.
    bytes[0x300] ^= 0x01;
    const std::string changed = root.Write("changed.exe", bytes).string();
    EXPECT_FALSE(NBoot::NSignatureCheck::VerifyFileSignature(SystemPath(changed).c_str()));
    const auto records = Find(L"image hash does not match");
    // Exactly one refusal is logged. It is at level 1, attributed to SignatureCheck, and names the
    // file in its system form.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 1u);
    EXPECT_EQ(records[0].file, "SignatureCheck");
    EXPECT_NE(records[0].text.find(SystemPath(changed)), std::wstring::npos);

    // An unsigned image and a null path are refused as well.
    EXPECT_FALSE(NBoot::NSignatureCheck::VerifyFileSignature(SystemPath(UnsignedPe(root, "plain.exe")).c_str()));
    EXPECT_FALSE(NBoot::NSignatureCheck::VerifyFileSignature(nullptr));
}

}  // namespace
