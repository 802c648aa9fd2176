// The file signature check against files signed by osslsigncode: accepted and refused publishers,
// pinned and unpinned roots, time stamps and countersignatures, expired certificates checked at
// their signing time, and files changed after signing; appended signatures made by
// MakeAppendedSignature.
#include "platform/trust/FileSignature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/trust/AppendedSignature.h"
#include "tests/platform/trust/TestAuthority.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

using namespace Lodestar::Testing;
using Lodestar::Trust::CheckSignedFile;
using Lodestar::Trust::MakeAppendedSignature;
using Lodestar::Trust::SignatureVerdict;
using Lodestar::Trust::SignedFileKind;

// The TestAuthority is built once per suite in SetUpTestSuite and shared by every test. Each test
// gets its own TempRoot, so signed files never collide between tests.
class FileSignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { authority_ = std::make_unique<TestAuthority>(); }
    static void TearDownTestSuite() { authority_.reset(); }

    // This is valid only between SetUpTestSuite and TearDownTestSuite, which create and release
    // authority_.
    const TestAuthority& A() const { return *authority_; }

    // Makes a fresh unsigned input of the requested kind in the test's folder, gives it the
    // extension that matches the kind, and returns its path.
    std::string Input(SignedFileKind kind, const std::string& name) {
        return kind == SignedFileKind::PeImage ? UnsignedPe(root_, name + ".exe")
                                               : UnsignedCabinet(root_, name + ".cab");
    }

    // The check runs against the authority's policy, which accepts the test publisher's
    // organisation under the pinned root.
    SignatureVerdict Check(const std::string& path) { return CheckSignedFile(path, A().Policy()); }

    TempRoot root_;
    static std::unique_ptr<TestAuthority> authority_;
};

std::unique_ptr<TestAuthority> FileSignatureTest::authority_;

// Toggles bit 0x20 of one byte so the content no longer matches the signature. ASSERT_LT returns
// from this helper only; the calling test goes on and then fails its own checks.
void FlipByte(const std::string& path, std::uintmax_t offset) {
    std::string bytes = ReadWholeFile(path);
    ASSERT_LT(offset, bytes.size());
    bytes[offset] ^= 0x20;
    // The file is rewritten whole with trunc, so its length is unchanged.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(FileSignatureTest, AcceptsAndRefusesSignedImagesAndCabinets) {
    const std::time_t now = std::time(nullptr);
    const std::time_t whileValid = UtcDay(2020, 6, 1);  // inside the expired certificate's year
    // Three countersigning servers are set up. The first stamps ten minutes ago (now - 600). The
    // second stamps inside the expired certificate's validity. The third signs the wrong bytes, so
    // its countersignature cannot verify.
    LegacyTimeStampServer countersigner(A().timeStamper, {A().root}, now - 600);
    LegacyTimeStampServer lateCountersigner(A().timeStamper, {A().root}, whileValid);
    LegacyTimeStampServer forger(A().timeStamper, {A().root}, now - 600, /*signWrongBytes=*/true);
    const std::string pinned = Lodestar::Trust::ThumbprintText(ThumbprintOf(A().root));
    const std::string unpinned = Lodestar::Trust::ThumbprintText(ThumbprintOf(A().otherRoot));

    // Builds a request for any signer and chain. The other lambdas take a request by value and
    // return a modified copy, so cases can be composed.
    auto request = [&](const Credential* signer, std::vector<const Credential*> chain) {
        SigningRequest r;
        r.signer = signer;
        r.chain = std::move(chain);
        return r;
    };
    // Adds a stamp of the given kind, by default from the pinned time stamper. The authority chain
    // is the pinned root for that stamper and the unpinned root for any other.
    auto stamped = [&](SigningRequest r, TimeStampKind kind, std::time_t at, const Credential* by = nullptr) {
        r.stamp = kind;
        r.authority = by != nullptr ? by : &A().timeStamper;
        r.authorityChain = {r.authority == &A().timeStamper ? &A().root : &A().otherRoot};
        r.stampTime = at;
        return r;
    };
    // Requests a PKCS #9 countersignature from the server's URL. The signing time then comes from
    // that server's clock, not from the request.
    auto countersigned = [&](SigningRequest r, const LegacyTimeStampServer& server) {
        r.stamp = TimeStampKind::Pkcs9;
        r.timeStampUrl = server.Url();
        return r;
    };
    const SigningRequest publisher = A().Publisher();
    // A copy of the accepted request that differs only in its digest, which the policy must
    // refuse.
    SigningRequest sha1 = publisher;
    sha1.digest = "sha1";

    // An empty root string means the reported root is not checked. A signingTime of 0 means no
    // time is expected.
    struct Case {
        const char* what;
        SigningRequest request;
        bool tamper;
        const char* reason;  // nullptr: trusted
        const char* root;    // the root thumbprint reported
        const char* timeSource;
        std::time_t signingTime;
    };
    const Case cases[] = {
        {"accepted publisher", publisher, false, nullptr, pinned.c_str(), "", 0},
        {"RFC 3161 time stamp", stamped(publisher, TimeStampKind::Rfc3161, now - 600), false, nullptr, pinned.c_str(),
         "RFC 3161 time stamp", now - 600},
        {"PKCS #9 countersignature", countersigned(publisher, countersigner), false, nullptr, pinned.c_str(),
         "PKCS #9 countersignature", now - 600},
        {"expired, time-stamped while valid",
         stamped(request(&A().expired, {&A().intermediate, &A().root}), TimeStampKind::Rfc3161, whileValid), false,
         nullptr, pinned.c_str(), "RFC 3161 time stamp", whileValid},
        {"expired, countersigned while valid",
         countersigned(request(&A().expired, {&A().intermediate, &A().root}), lateCountersigner), false, nullptr,
         pinned.c_str(), "PKCS #9 countersignature", whileValid},
        {"expired, no time stamp", request(&A().expired, {&A().intermediate, &A().root}), false,
         "certificate has expired", pinned.c_str(), "", 0},
        {"changed after signing", publisher, true, "image hash does not match", pinned.c_str(), "", 0},
        {"other organisation", request(&A().stranger, {&A().intermediate, &A().root}), false,
         "organisation \"Someone Else\" is not accepted", "", "", 0},
        {"unpinned root", request(&A().otherPublisher, {&A().otherRoot}), false, "which is not pinned",
         unpinned.c_str(), "", 0},
        {"root not in the signature", request(&A().publisher, {&A().intermediate}), false,
         "does not reach a pinned root", "", "", 0},
        {"time stamp from an unpinned authority",
         stamped(publisher, TimeStampKind::Rfc3161, now - 600, &A().otherTimeStamper), false,
         "time stamp does not verify", "", "", 0},
        {"forged countersignature", countersigned(publisher, forger), false, "countersignature does not verify", "", "",
         0},
        {"SHA-1 digests", sha1, false, "digest algorithm sha1 is not accepted", pinned.c_str(), "", 0},
        {"certificate for web servers", request(&A().webServer, {&A().intermediate, &A().root}), false,
         "is not for code signing", pinned.c_str(), "", 0},
    };
    int n = 0;
    // Every case runs once for PE images and once for cabinets, so the 14 cases produce 28 signed
    // files.
    for (const auto kind : {SignedFileKind::PeImage, SignedFileKind::Cabinet}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(Lodestar::Trust::SignedFileKindName(kind)) + ": " + c.what);
            // n keeps growing across both kinds, so every case signs into a file with a new name.
            const std::string name = "f" + std::to_string(n++);
            const std::string path = SignFile(root_, Input(kind, name), name + ".signed", c.request);
            ASSERT_FALSE(path.empty());
            if (c.tamper) FlipByte(path, kind == SignedFileKind::Cabinet ? 70 : 0x300);  // in the content
            const SignatureVerdict verdict = Check(path);
            EXPECT_TRUE(verdict.located);
            EXPECT_EQ(verdict.kind, kind);
            // Trusted cases must report the publisher's organisation and a signer name containing
            // its CN. Refused cases only need the expected reason as a substring.
            if (c.reason == nullptr) {
                EXPECT_TRUE(verdict.trusted) << verdict.reason;
                EXPECT_EQ(verdict.reason, "");
                EXPECT_EQ(verdict.organisation, kTestPublisher);
                EXPECT_NE(verdict.signer.find("CN=Lodestar Test Publisher"), std::string::npos) << verdict.signer;
            } else {
                EXPECT_FALSE(verdict.trusted);
                EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
            }
            // Cases whose root is the empty string skip the thumbprint check.
            if (*c.root != '\0') {
                EXPECT_EQ(verdict.rootThumbprint, c.root);
            }
            EXPECT_EQ(verdict.timeSource, c.timeSource);
            // A refused case with no expected time may still report one, so its absence is
            // asserted only for trusted cases.
            if (c.signingTime != 0) {
                ASSERT_TRUE(verdict.signingTime.has_value());
                EXPECT_EQ(*verdict.signingTime, c.signingTime);
            } else if (c.reason == nullptr) {
                EXPECT_FALSE(verdict.signingTime.has_value());
            }
        }
    }
}

// The signature carries only the intermediate, so the root must come from the policy's rootFolder.
// A folder holding the unpinned root and a non-certificate file is not enough to trust the file.
TEST_F(FileSignatureTest, FindsARootTheSignatureDoesNotCarryInThePolicysFolder) {
    SigningRequest withoutRoot = A().Publisher();
    withoutRoot.chain = {&A().intermediate};
    const std::string path = SignFile(root_, Input(SignedFileKind::PeImage, "a"), "a.signed.exe", withoutRoot);
    ASSERT_FALSE(path.empty());
    root_.Write("roots/other.pem", A().otherRoot.certificatePem);
    root_.Write("roots/not-a-certificate.txt", "hello\n");
    auto policy = A().Policy();
    policy.rootFolder = (root_.Path() / "roots").string();
    EXPECT_FALSE(CheckSignedFile(path, policy).trusted);
    // Here the pinned root is the second certificate in a single PEM file, and the file is then
    // trusted with that root's thumbprint reported.
    root_.Write("roots/pinned.pem", A().otherRoot.certificatePem + A().root.certificatePem);
    const auto verdict = CheckSignedFile(path, policy);
    EXPECT_TRUE(verdict.trusted) << verdict.reason;
    EXPECT_EQ(verdict.rootThumbprint, Lodestar::Trust::ThumbprintText(ThumbprintOf(A().root)));
}

// The signed bytes are the program followed by MakeAppendedSignature's output, and they must end
// with kAppendedSignatureMarker.
TEST_F(FileSignatureTest, AppendedSignaturesPassTheSamePolicy) {
    // The program is neither a PE image nor a cabinet, and the verdict below must report the
    // appended kind.
    const std::string program =
        "\x7f"
        "ELF a Linux program\n" +
        std::string(5000, '\x90');
    // Concatenates the signer's certificate and then the chain as PEM text. If signing fails, the
    // EXPECT records it, but the lambda still returns the program with whatever was appended.
    auto sign = [&](const Credential& signer, const std::vector<const Credential*>& chain) {
        std::string certificates = signer.certificatePem, appended, error;
        for (const auto* c : chain) certificates += c->certificatePem;
        EXPECT_TRUE(MakeAppendedSignature(program, signer.keyPem, certificates, appended, error)) << error;
        return program + appended;
    };
    const std::string good = sign(A().publisher, {&A().intermediate, &A().root});
    ASSERT_TRUE(good.ends_with(Lodestar::Trust::kAppendedSignatureMarker));
    const auto verdict = Check(root_.Write("program", good).string());
    EXPECT_TRUE(verdict.trusted) << verdict.reason;
    EXPECT_EQ(verdict.kind, SignedFileKind::Appended);
    EXPECT_EQ(verdict.organisation, kTestPublisher);

    std::string changed = good;
    // Flips a bit in the program part, before the signature, so the message digest no longer
    // matches.
    changed[10] ^= 0x01;
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } refused[] = {
        {"changed after signing", changed, "message digest does not match"},
        {"other organisation", sign(A().stranger, {&A().intermediate, &A().root}), "is not accepted"},
        {"unpinned root", sign(A().otherPublisher, {&A().otherRoot}), "not pinned"},
        {"expired certificate", sign(A().expired, {&A().intermediate, &A().root}), "certificate has expired"},
    };
    // Each refused variant overwrites the same file, and only its reason substring is compared.
    for (const auto& r : refused) {
        const auto v = Check(root_.Write("refused", r.bytes).string());
        EXPECT_FALSE(v.trusted) << r.what;
        EXPECT_NE(v.reason.find(r.reason), std::string::npos) << r.what << ": " << v.reason;
    }

    std::string appended, error;
    // Pairing the stranger's key with the publisher's certificate makes signing itself fail, with
    // an error saying the key does not belong.
    EXPECT_FALSE(MakeAppendedSignature(program, A().stranger.keyPem, A().publisher.certificatePem, appended, error));
    EXPECT_NE(error.find("does not belong"), std::string::npos) << error;
}

// Files without any signature must come back with both located and trusted false. Unsigned PE
// images and cabinets say not signed. Other readable files lack the appended marker. A missing
// path or a folder cannot be read.
TEST_F(FileSignatureTest, FilesWithoutASignatureAreRefusedWithTheReason) {
    const struct {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"unsigned PE image", Input(SignedFileKind::PeImage, "u"), "not signed"},
        {"unsigned cabinet", Input(SignedFileKind::Cabinet, "u"), "not signed"},
        {"text", root_.Write("t.txt", "just text\n").string(), "carries no appended signature"},
        {"empty file", root_.Write("empty", "").string(), "carries no appended signature"},
        {"missing file", (root_.Path() / "absent.exe").string(), "cannot be read"},
        {"folder", root_.Path().string(), "cannot be read"},
    };
    for (const auto& c : cases) {
        const auto verdict = Check(c.path);
        EXPECT_FALSE(verdict.trusted) << c.what;
        EXPECT_FALSE(verdict.located) << c.what;
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << c.what << ": " << verdict.reason;
    }
}

}  // namespace
