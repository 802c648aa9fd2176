// Runs the real lodestar-sign program as a child process: signing, checking, keys and usage.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/trust/TrustPolicy.h"
#include "support/crypto/BuiltInKeys.h"
#include "tests/testing/CodeSigning.h"
#include "tests/testing/DemoSigning.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

using Outcome = Lodestar::Testing::ProgramOutcome;
using Lodestar::Testing::ReadWholeFile;

class LodestarSignTest : public ::testing::Test {
protected:
    // Runs the built lodestar-sign with the given arguments; the outcome carries the exit status,
    // standard output and standard error.
    Outcome Run(const std::vector<std::string>& args) {
        return Lodestar::Testing::RunProgram(LODESTAR_SIGN_PATH, args, "", root_);
    }
    // Writes content under the temporary root and returns its path as a string, ready to pass as a
    // program argument.
    std::string File(const std::string& name, const std::string& content) {
        return root_.Write(name, content).string();
    }

    Lodestar::Testing::TempRoot root_;
    const std::string demoKey_ = Lodestar::Testing::DemoSigningKeyPath();
};

TEST_F(LodestarSignTest, SignsAndVerifiesScriptsAndUpdateFiles) {
    const struct {
        const char* kind;
        const char* content;
        const char* ending;
    } cases[] = {
        {"script", "function tl_engine_start() { return 'gr\xC3\xBC\xC3\x9F'; }\n", "*/"},
        {"update", "<?xml version=\"1.0\"?>\n<update/>\n", "-->"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string kind = c.kind;
        const std::string verify = "verify-" + kind;
        const std::string original = File(kind + ".txt", c.content);

        // Without --in-place the signed copy goes to standard output and the input file is left as
        // it was.
        const auto copy = Run({kind, demoKey_, original});
        ASSERT_EQ(copy.status, 0) << copy.err;
        EXPECT_TRUE(copy.out.starts_with(c.content));
        EXPECT_TRUE(copy.out.ends_with(c.ending));
        EXPECT_EQ(ReadWholeFile(original), c.content);  // the copy went to standard output
        const auto check = Run({verify, File(kind + "-copy.txt", copy.out)});
        EXPECT_EQ(check.status, 0) << check.err;
        // The count reported is the size of the unsigned content, so the signature block is not
        // counted. For the update case the content is 21 + 1 + 9 + 1 = 32 bytes, so the check must
        // print "signature valid (32 bytes".
        EXPECT_NE(check.out.find("signature valid (" + std::to_string(std::string(c.content).size()) + " bytes"),
                  std::string::npos)
            << check.out;

        // With --in-place the signature is written back into original, which the rest of this
        // iteration reads.
        ASSERT_EQ(Run({kind, "--in-place", demoKey_, original}).status, 0);
        EXPECT_EQ(Run({verify, original}).status, 0);

        std::string tampered = ReadWholeFile(original);
        // Flipping the lowest bit of the third byte changes content the signature covers: 'n' in
        // "function" becomes 'o', and 'x' in "<?xml" becomes 'y'.
        tampered[2] ^= 0x01;
        const auto refused = Run({verify, File(kind + "-tampered.txt", tampered)});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("signature not valid"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("Verification failed"), std::string::npos) << refused.err;  // the check's reason

        // Content with no signature block is refused with the same status 1 as a broken signature.
        EXPECT_EQ(Run({verify, File(kind + "-unsigned.txt", c.content)}).status, 1);
    }
}

TEST_F(LodestarSignTest, KeygenWritesAMatchingPairOnceAndOnlyTheBuiltInKeyVerifies) {
    const std::string privatePath = (root_.Path() / "new-key.pem").string();
    const std::string publicPath = (root_.Path() / "new-public.pem").string();
    // keygen takes the private key path first, then the public key path.
    const auto made = Run({"keygen", privatePath, publicPath});
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat info {};
    ASSERT_EQ(stat(privatePath.c_str(), &info), 0);
    // Only the owner may read or write the private key; the 0777 mask keeps just the permission
    // bits of st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The openssl program derives the same public key from the private one.
    const auto derived =
        Lodestar::Testing::RunProgram(LODESTAR_OPENSSL_PROGRAM, {"pkey", "-in", privatePath, "-pubout"}, "", root_);
    ASSERT_EQ(derived.status, 0) << derived.err;
    EXPECT_EQ(derived.out, ReadWholeFile(publicPath));

    const std::string privateBefore = ReadWholeFile(privatePath);
    // A second keygen onto an existing private key fails even when the public path is new, and the
    // old key bytes stay as they were.
    const auto again = Run({"keygen", privatePath, (root_.Path() / "other.pem").string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("not overwritten"), std::string::npos) << again.err;
    EXPECT_EQ(ReadWholeFile(privatePath), privateBefore);

    // Signed with the new key: well formed, but this build trusts only its built-in key.
    const std::string script = File("s.js", "var x = 1;\n");
    ASSERT_EQ(Run({"script", "--in-place", privatePath, script}).status, 0);
    EXPECT_EQ(Run({"verify-script", script}).status, 1);
}

TEST_F(LodestarSignTest, RefusesWhatCannotBeSignedOrRead) {
    // The byte 0xE9 followed by a quote is not a valid UTF-8 sequence, so script signing refuses
    // the file.
    const std::string notUtf8 = File("latin1.js", "var s = '\xE9';\n");
    const auto o = Run({"script", demoKey_, notUtf8});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("not UTF-8"), std::string::npos) << o.err;
    // An empty file is refused too, as are a public key given where the private key belongs, a
    // missing input, and a folder passed to the check.
    EXPECT_EQ(Run({"script", demoKey_, File("empty.js", "")}).status, 1);
    EXPECT_EQ(Run({"script", LODESTAR_EXAMPLES_DIR "/keys/demo-signing-public.pem", notUtf8}).status, 1);
    EXPECT_EQ(Run({"update", demoKey_, (root_.Path() / "absent.xml").string()}).status, 1);
    EXPECT_EQ(Run({"verify-update", root_.Path().string()}).status, 1);  // a folder
}

TEST_F(LodestarSignTest, UsageErrorsExitWithTwo) {
    // Wrong usage exits with 2, unlike the 1 used for signing and checking failures, and each case
    // prints the usage text. The cases cover no command, an unknown command, a missing file, an
    // option the command does not take, one path for both keys, and append or verify-file without
    // a file.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"sign", "a"},
        {"script", "key.pem"},
        {"update", "--force", "key.pem", "f"},
        {"verify-script", "--in-place", "f"},
        {"verify-update"},
        {"keygen", "same.pem", "same.pem"},
        {"append", "key.pem", "certs.pem"},
        {"verify-file"},
        {"verify-file", "--in-place", "f"},
    };
    for (const auto& args : cases) {
        const auto o = Run(args);
        EXPECT_EQ(o.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(o.err.find("Usage: lodestar-sign"), std::string::npos);
    }
}

// The file check with the key material built into the program: the demo root and publisher of
// examples/keys/ (skipped in a build configured with other material).
class VerifyFileTest : public LodestarSignTest {
protected:
    // The credentials are loaded by the constructor before SetUp runs. SetUp only checks that the
    // build's pinned roots and accepted organisations include the demo material; GTEST_SKIP here
    // skips the test body.
    void SetUp() override {
        const auto& pins = VxCryptoLib::PinnedRootThumbprints();
        const auto& names = VxCryptoLib::AcceptedOrganisations();
        if (std::find(pins.begin(), pins.end(), Lodestar::Testing::ThumbprintOf(demoRoot_)) == pins.end() ||
            std::find(names.begin(), names.end(), "Lodestar Demo Publisher") == names.end()) {
            GTEST_SKIP() << "this build does not trust the demo code-signing material";
        }
    }
    // Makes a fresh unsigned cabinet or PE image named after name, signs it into a separate
    // .signed file and returns that file's path. Distinct names keep each case's files apart.
    std::string Signed(bool cabinet, const std::string& name, const Lodestar::Testing::SigningRequest& request) {
        const std::string input = cabinet ? Lodestar::Testing::UnsignedCabinet(root_, name + ".cab")
                                          : Lodestar::Testing::UnsignedPe(root_, name + ".exe");
        return Lodestar::Testing::SignFile(root_, input, name + (cabinet ? ".signed.cab" : ".signed.exe"), request);
    }
    // Returns a request with the demo publisher as signer and every other field left at its
    // default, so no time stamp is added.
    Lodestar::Testing::SigningRequest Demo() const {
        Lodestar::Testing::SigningRequest request;
        request.signer = &demo_;  // its file holds the root after the publisher's certificate
        return request;
    }

    const Lodestar::Testing::Credential demoRoot_ = Lodestar::Testing::LoadCredential(
        LODESTAR_EXAMPLES_DIR "/keys/demo-root-ca.pem", LODESTAR_EXAMPLES_DIR "/keys/demo-root-ca-key.pem");
    const Lodestar::Testing::Credential demo_ = Lodestar::Testing::LoadCredential(
        LODESTAR_EXAMPLES_DIR "/keys/demo-code-signing.pem", LODESTAR_EXAMPLES_DIR "/keys/demo-code-signing-key.pem");
    // Members are initialised in declaration order, so demoRoot_ is already loaded when its
    // thumbprint is turned into text here.
    const std::string demoThumbprint_ = Lodestar::Trust::ThumbprintText(Lodestar::Testing::ThumbprintOf(demoRoot_));
};

TEST_F(VerifyFileTest, AcceptsDemoSignedImagesAndCabinetsAndSaysWhatItFound) {
    using namespace Lodestar::Testing;
    const std::time_t now = std::time(nullptr);
    // A time-stamping certificate issued by the demo root. Its validity span must cover the stamp
    // times used below.
    const Credential stamps = MakeCredential(
        {"Lodestar Demo Time Stamps", "", CertificateUse::TimeStamping, UtcDay(2020, 1, 1), UtcDay(2045, 1, 1)},
        &demoRoot_);
    // Each check runs once for a PE image and once for a cabinet; SCOPED_TRACE names which one
    // failed.
    for (const bool cabinet : {false, true}) {
        SCOPED_TRACE(cabinet ? "cabinet" : "PE image");
        const auto plain = Run({"verify-file", Signed(cabinet, "plain", Demo())});
        EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
        EXPECT_NE(plain.out.find("signature trusted"), std::string::npos) << plain.out;
        EXPECT_NE(plain.out.find("CN=Lodestar Demo Publisher"), std::string::npos) << plain.out;
        EXPECT_NE(plain.out.find("organisation:    Lodestar Demo Publisher"), std::string::npos) << plain.out;
        EXPECT_NE(plain.out.find("root thumbprint: " + demoThumbprint_), std::string::npos) << plain.out;
        // Without a time stamp the certificate is judged at the moment of the check.
        EXPECT_NE(plain.out.find("signing time:    none (checked at the current time)"), std::string::npos)
            << plain.out;

        SigningRequest request = Demo();
        request.stamp = TimeStampKind::Rfc3161;
        request.authority = &stamps;
        request.authorityChain = {&demoRoot_};
        // Stamps the signature a minute in the past. The output must show that exact time,
        // formatted by UtcTimeText, on its RFC 3161 line.
        request.stampTime = now - 60;
        const auto stamped = Run({"verify-file", Signed(cabinet, "stamped", request)});
        EXPECT_EQ(stamped.status, 0) << stamped.out << stamped.err;
        EXPECT_NE(
            stamped.out.find("signing time:    " + Lodestar::Trust::UtcTimeText(now - 60) + " (RFC 3161 time stamp)"),
            std::string::npos)
            << stamped.out;
    }
}

TEST_F(VerifyFileTest, RefusesEachBrokenVariantWithItsReason) {
    using namespace Lodestar::Testing;
    // stranger chains to the pinned root but carries an organisation that is not accepted. expired
    // has the right names but a validity span in the past. otherRoot has no issuer, and impostor
    // copies the demo names under it.
    const Credential stranger = MakeCredential({"Someone Else", "Someone Else"}, &demoRoot_);
    const Credential expired = MakeCredential({"Lodestar Demo Publisher", "Lodestar Demo Publisher",
                                               CertificateUse::CodeSigning, UtcDay(2021, 1, 1), UtcDay(2022, 1, 1)},
                                              &demoRoot_);
    const Credential otherRoot = MakeCredential({"Other Root", "", CertificateUse::Root}, nullptr);
    const Credential impostor = MakeCredential({"Lodestar Demo Publisher", "Lodestar Demo Publisher"}, &otherRoot);
    const Credential stamps = MakeCredential(
        {"Lodestar Demo Time Stamps", "", CertificateUse::TimeStamping, UtcDay(2020, 1, 1), UtcDay(2045, 1, 1)},
        &demoRoot_);
    // Builds a request with the given signer and an explicit chain holding only root.
    auto by = [](const Credential& signer, const Credential& root) {
        SigningRequest request;
        request.signer = &signer;
        request.chain = {&root};
        return request;
    };
    for (const bool cabinet : {false, true}) {
        SCOPED_TRACE(cabinet ? "cabinet" : "PE image");
        // Signs a good file, flips one bit and saves the result under a new name. The signature
        // itself is unchanged, so only the hash check can catch the change.
        std::string tampered = Signed(cabinet, "tampered", Demo());
        std::string bytes = ReadWholeFile(tampered);
        bytes[cabinet ? 70 : 0x300] ^= 0x01;  // in the cabinet's file list, in the image's section
        tampered = File(cabinet ? "tampered2.cab" : "tampered2.exe", bytes);
        const struct {
            const char* what;
            std::string path;
            const char* reason;
        } cases[] = {
            {"unsigned", cabinet ? UnsignedCabinet(root_, "u.cab") : UnsignedPe(root_, "u.exe"), "it is not signed"},
            {"changed after signing", tampered, "image hash does not match"},
            {"other organisation", Signed(cabinet, "stranger", by(stranger, demoRoot_)),
             "organisation \"Someone Else\" is not accepted"},
            {"unpinned root", Signed(cabinet, "impostor", by(impostor, otherRoot)), "which is not pinned"},
            {"expired", Signed(cabinet, "expired", by(expired, demoRoot_)), "certificate has expired"},
        };
        // Each refusal exits with 1 and prints the verdict and a "refused:" line on standard
        // output; its specific reason goes to standard error.
        for (const auto& c : cases) {
            const auto o = Run({"verify-file", c.path});
            EXPECT_EQ(o.status, 1) << c.what;
            EXPECT_NE(o.out.find("signature not trusted"), std::string::npos) << c.what << ": " << o.out;
            EXPECT_NE(o.out.find("refused:"), std::string::npos) << c.what << ": " << o.out;
            EXPECT_NE(o.err.find(c.reason), std::string::npos) << c.what << ": " << o.err;
        }
        // The expired certificate was valid when a time stamp vouched for the signature.
        SigningRequest late = by(expired, demoRoot_);
        // The stamp time lies inside the expired certificate's validity span. With the stamp, the
        // signature is judged at that time and accepted.
        late.stamp = TimeStampKind::Rfc3161;
        late.authority = &stamps;
        late.authorityChain = {&demoRoot_};
        late.stampTime = UtcDay(2021, 6, 1);
        const auto o = Run({"verify-file", Signed(cabinet, "late", late)});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(o.out.find("2021-06-01T00:00:00Z (RFC 3161 time stamp)"), std::string::npos) << o.out;
    }
}

TEST_F(VerifyFileTest, AppendSignsAFileThatVerifyFileAccepts) {
    const std::string key = LODESTAR_EXAMPLES_DIR "/keys/demo-code-signing-key.pem";
    const std::string certificates = LODESTAR_EXAMPLES_DIR "/keys/demo-code-signing.pem";
    // The literal is split after "\x7f" because a hex escape takes every hex digit that follows,
    // and E and F are hex digits. Written together, "\x7fE" would form one escape.
    const std::string content = std::string(
                                    "\x7f"
                                    "ELF") +
                                std::string(3000, '\0') + "a Linux program\n";
    const std::string program = File("program", content);

    // append takes the private key, then the certificate file, then the program to sign; the copy
    // goes to standard output.
    const auto copy = Run({"append", key, certificates, program});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_TRUE(copy.out.starts_with(content));
    // The signature follows the unchanged content and ends with this marker line.
    EXPECT_TRUE(copy.out.ends_with("~Module signature appended~\n"));
    EXPECT_EQ(ReadWholeFile(program), content);
    const auto check = Run({"verify-file", File("program-copy", copy.out)});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("kind:            appended signature"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("organisation:    Lodestar Demo Publisher"), std::string::npos) << check.out;

    ASSERT_EQ(Run({"append", "--in-place", key, certificates, program}).status, 0);
    EXPECT_EQ(Run({"verify-file", program}).status, 0);
    // A file that already carries an appended signature is refused rather than signed twice.
    const auto again = Run({"append", "--in-place", key, certificates, program});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already carries an appended signature"), std::string::npos) << again.err;

    std::string tampered = ReadWholeFile(program);
    // Byte 1 is the 'E' of the magic; making it 'e' alters signed content, so the digest
    // comparison fails.
    tampered[1] = 'e';
    const auto refused = Run({"verify-file", File("tampered", tampered)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("message digest does not match"), std::string::npos) << refused.err;

    // Signing with the root's key together with the publisher's certificates is refused with
    // status 1.
    const auto wrongKey = Run({"append", LODESTAR_EXAMPLES_DIR "/keys/demo-root-ca-key.pem", certificates, program});
    EXPECT_EQ(wrongKey.status, 1);
}

}  // namespace
