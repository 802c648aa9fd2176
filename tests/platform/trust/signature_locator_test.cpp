// The signature locators and the image hash on real signed files and on damaged copies of them.
#include "platform/trust/SignatureLocator.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/trust/AppendedSignature.h"
#include "platform/trust/FileSignature.h"
#include "platform/trust/ImageHash.h"
#include "tests/platform/trust/TestAuthority.h"
#include "tests/testing/PeBuilder.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

using namespace Lodestar::Testing;
using namespace Lodestar::Trust;

// Offsets in the images PeBuilder makes (PE header at 0x40, PE32+ unless said otherwise).
constexpr std::uint64_t kChecksum = 0x98;
// Offsets of the certificate table entry in the sample images. The entry sits 16 bytes later in
// PE32+ than in PE32.
constexpr std::uint64_t kCertificateEntry = 0xE8;
constexpr std::uint64_t kCertificateEntryPe32 = 0xD8;
// Content of the appended-signature sample. Its size is where the covered range ends and the
// signature begins.
constexpr std::string_view kScript = "#!/bin/sh\necho signed\n";

// Reads a little-endian 32-bit value at offset at. The top byte is widened to uint32_t before it
// is shifted by 24.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs the locator over bytes in memory, so damaged copies need no files.
bool Locate(const Bytes& bytes, SignatureLocation& location, std::string& error) {
    return LocateSignature(SpanSource(bytes), location, error);
}

// The four signed samples are made once per suite and shared. Tests copy a sample before changing
// any of its bytes.
class SignatureLocatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        authority_ = std::make_unique<TestAuthority>();
        files_ = std::make_unique<TempRoot>();
        const SigningRequest request = authority_->Publisher();
        signedPe_ = AsBytes(ReadWholeFile(SignFile(*files_, UnsignedPe(*files_, "u.exe"), "s.exe", request)));
        // The PE32 sample is built directly with pe32Plus false and then signed with the same
        // request as the PE32+ one.
        WriteFileBytes((files_->Path() / "u32.exe").string(), BuildSamplePe(u"3.2", {.pe32Plus = false}));
        signedPe32_ =
            AsBytes(ReadWholeFile(SignFile(*files_, (files_->Path() / "u32.exe").string(), "s32.exe", request)));
        signedCab_ = AsBytes(ReadWholeFile(SignFile(*files_, UnsignedCabinet(*files_, "u.cab"), "s.cab", request)));
        std::string appended, error;
        // The script's certificates run from the publisher through the intermediate to the root,
        // so its chain reaches the pinned root without a root folder.
        EXPECT_TRUE(MakeAppendedSignature(kScript, authority_->publisher.keyPem,
                                          authority_->publisher.certificatePem +
                                              authority_->intermediate.certificatePem + authority_->root.certificatePem,
                                          appended, error));
        signedScript_ = AsBytes(std::string(kScript) + appended);
    }
    static void TearDownTestSuite() {
        authority_.reset();
        files_.reset();
    }

    static std::unique_ptr<TestAuthority> authority_;
    static std::unique_ptr<TempRoot> files_;
    static Bytes signedPe_, signedPe32_, signedCab_, signedScript_;
};

std::unique_ptr<TestAuthority> SignatureLocatorTest::authority_;
std::unique_ptr<TempRoot> SignatureLocatorTest::files_;
Bytes SignatureLocatorTest::signedPe_, SignatureLocatorTest::signedPe32_, SignatureLocatorTest::signedCab_,
    SignatureLocatorTest::signedScript_;

// Each locator must cover exactly the bytes outside the fields that signing writes and outside the
// signature itself. The check on the intact file then proves the covered ranges match what the
// signing tool hashed.
TEST_F(SignatureLocatorTest, CoversEverythingButTheFieldsSigningWrites) {
    struct Case {
        const char* what;
        const Bytes& file;
        SignedFileKind kind;
        std::vector<ByteRange> covered;
        std::uint64_t signatureAt;
    };
    // These values are read from the signed samples themselves. The signature's DER begins 8 bytes
    // into the PE certificate table, and the cabinet signature starts at the size read at offset
    // 8.
    const std::uint64_t peTable = Get32(signedPe_, kCertificateEntry);
    const std::uint64_t pe32Table = Get32(signedPe32_, kCertificateEntryPe32);
    const std::uint64_t cabinetSize = Get32(signedCab_, 8);
    const std::uint64_t scriptContent = kScript.size();
    // Worked for PE32+, the covered ranges are 0 to 0x98, then 0x9C to 0xE8, then 0xF0 up to the
    // table. This skips the 4-byte checksum and the 8-byte table entry. The cabinet ranges skip
    // bytes 4 to 8 and 34 to 56.
    const Case cases[] = {
        {"PE32+",
         signedPe_,
         SignedFileKind::PeImage,
         {{0, kChecksum},
          {kChecksum + 4, kCertificateEntry - kChecksum - 4},
          {kCertificateEntry + 8, peTable - kCertificateEntry - 8}},
         peTable + 8},
        {"PE32",
         signedPe32_,
         SignedFileKind::PeImage,
         {{0, kChecksum},
          {kChecksum + 4, kCertificateEntryPe32 - kChecksum - 4},
          {kCertificateEntryPe32 + 8, pe32Table - kCertificateEntryPe32 - 8}},
         pe32Table + 8},
        {"cabinet", signedCab_, SignedFileKind::Cabinet, {{0, 4}, {8, 26}, {56, cabinetSize - 56}}, cabinetSize},
        {"appended", signedScript_, SignedFileKind::Appended, {{0, scriptContent}}, scriptContent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignatureLocation location;
        std::string error;
        ASSERT_TRUE(Locate(c.file, location, error)) << error;
        EXPECT_EQ(location.kind, c.kind);
        // The ranges are compared as a whole, so any extra, missing or reordered range fails.
        EXPECT_EQ(location.covered, c.covered);
        EXPECT_EQ(location.signature.offset, c.signatureAt);
        EXPECT_EQ(c.file[location.signature.offset], 0x30);  // a DER SEQUENCE
        // What the signing tool hashed is what we hash: the check passes on the intact file.
        const auto verdict = CheckSignature(SpanSource(c.file), location, authority_->Policy());
        EXPECT_TRUE(verdict.trusted) << verdict.reason;
    }
}

// Each case damages a copy of a valid sample. The locator must then fail with an error containing
// the given text.
TEST_F(SignatureLocatorTest, RefusesLayoutsThatLeaveBytesUncheckedOrPointOutside) {
    // table, tableSize and der are read from the intact PE32+ sample and used by the changes
    // below.
    const std::uint64_t table = Get32(signedPe_, kCertificateEntry);
    const std::uint32_t tableSize = Get32(signedPe_, kCertificateEntry + 4);
    const std::uint64_t der = table + 8;
    using Change = std::function<void(Bytes&)>;
    const struct {
        const char* what;
        const Bytes& file;
        Change change;
        const char* error;
    } cases[] = {
        {"PE: table past the end", signedPe_, [&](Bytes& b) { Put32(b, kCertificateEntry + 4, tableSize + 8); },
         "outside the image"},
        {"PE: table over the headers", signedPe_, [&](Bytes& b) { Put32(b, kCertificateEntry, 0x80); },
         "outside the image"},
        {"PE: bytes after the table", signedPe_, [](Bytes& b) { b.push_back(0); },
         "bytes follow the PE certificate table"},
        {"PE: no table", signedPe_, [](Bytes& b) { Put32(b, kCertificateEntry, 0); }, "not signed"},
        {"PE: four directories", signedPe_, [](Bytes& b) { Put32(b, 0x58 + 108, 4); }, "no certificate table entry"},
        {"PE: second entry", signedPe_,
         [&](Bytes& b) {
             // Appends a second 16-byte entry after the first one.
             Bytes second = {16, 0, 0, 0, 0, 2, 2, 0, 0x30, 0, 0, 0, 0, 0, 0, 0};
             b.insert(b.end(), second.begin(), second.end());
             // The table size grows by 16, so the enlarged table still ends at the end of the
             // file.
             Put32(b, kCertificateEntry + 4, tableSize + 16);
         },
         "more than one entry"},
        {"PE: old revision", signedPe_, [&](Bytes& b) { Put16(b, table + 4, 0x0100); }, "not a PKCS#7 signature"},
        {"PE: entry longer than the table", signedPe_, [&](Bytes& b) { Put32(b, table, tableSize + 1); },
         "wrong length"},
        {"PE: DER shorter than the entry", signedPe_,
         [&](Bytes& b) {
             ASSERT_EQ(b[der + 1], 0x82);  // two length bytes, big-endian
             // Shrinks the DER's stated length by 8, so the structure ends before the certificate
             // entry does.
             const unsigned length = ((b[der + 2] << 8) | b[der + 3]) - 8;
             b[der + 2] = static_cast<std::uint8_t>(length >> 8);
             b[der + 3] = static_cast<std::uint8_t>(length);
         },
         "bytes follow the signature's DER structure"},
        {"PE: DER longer than the entry", signedPe_, [&](Bytes& b) { b[der + 2] = 0xFF; }, "longer than the space"},
        {"PE: not DER", signedPe_, [&](Bytes& b) { b[der] = 0x31; }, "not a DER structure"},
        {"PE: no PE header", signedPe_, [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFFF0u); }, "no PE header"},
        {"PE: unknown optional header", signedPe_, [](Bytes& b) { Put16(b, 0x58, 0x107); }, "unknown magic"},
        {"cabinet: no reserve", signedCab_, [](Bytes& b) { b[30] &= ~0x04; }, "not signed"},
        {"cabinet: larger header reserve", signedCab_, [](Bytes& b) { Put16(b, 36, 24); }, "not a signature header"},
        {"cabinet: data reserve", signedCab_, [](Bytes& b) { b[39] = 4; }, "not a signature header"},
        {"cabinet: folder reserve", signedCab_, [](Bytes& b) { b[38] = 4; }, "not a signature header"},
        {"cabinet: signature inside", signedCab_, [](Bytes& b) { Put32(b, 44, Get32(b, 44) - 1); },
         "does not follow the cabinet"},
        {"cabinet: signature past the end", signedCab_, [](Bytes& b) { Put32(b, 48, Get32(b, 48) + 1); },
         "outside the file"},
        {"cabinet: bytes after the signature", signedCab_, [](Bytes& b) { b.push_back(0); }, "bytes follow"},
        {"appended: other identifier type", signedScript_,
         [](Bytes& b) { b[b.size() - kAppendedSignatureMarker.size() - kAppendedTrailerSize + 2] = 1; },
         "does not describe a PKCS#7 signature"},
        {"appended: length past the start", signedScript_,
         [](Bytes& b) { b[b.size() - kAppendedSignatureMarker.size() - 4] = 0x7F; }, "does not fit the file"},
        {"appended: length one short", signedScript_,
         [](Bytes& b) { b[b.size() - kAppendedSignatureMarker.size() - 1] -= 1; }, "DER structure"},
        {"appended: marker changed", signedScript_, [](Bytes& b) { b[b.size() - 2] = '!'; },
         "carries no appended signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so the shared samples stay intact for later cases and tests.
        Bytes file = c.file;
        c.change(file);
        SignatureLocation location;
        std::string error;
        EXPECT_FALSE(Locate(file, location, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Every prefix shorter than the whole file must fail with a non-empty error. Each prefix is its
// own vector of exactly that size, so any read beyond it would go past the vector's end.
TEST_F(SignatureLocatorTest, EveryTruncationIsRefusedWithoutReadingOutside) {
    for (const Bytes* file : {&signedPe_, &signedCab_, &signedScript_}) {
        for (std::size_t size = 0; size < file->size(); ++size) {
            const Bytes prefix(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(size));
            SignatureLocation location;
            std::string error;
            ASSERT_FALSE(Locate(prefix, location, error)) << size;
            EXPECT_FALSE(error.empty());
        }
    }
}

// ImageHash over several ranges must equal one digest of those ranges joined together, for both
// SHA256 and SHA512.
TEST(ImageHash, DigestsTheRangesAsOneMessage) {
    // 3u << 20 gives a 3 MiB buffer filled with a position-dependent pattern.
    Bytes bytes(3u << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
    const SpanSource source(bytes);
    // A small range first, then ranges longer than the 1 MiB pieces the hash reads.
    const std::vector<ByteRange> ranges = {
        {0, 4}, {10, (1u << 20) + 7}, {(2u << 20) + 1, bytes.size() - (2u << 20) - 1}};
    Bytes joined;
    for (const auto& r : ranges)
        joined.insert(joined.end(), bytes.begin() + r.offset, bytes.begin() + r.offset + r.size);
    std::vector<std::uint8_t> expected(EVP_MAX_MD_SIZE), digest;
    for (const char* name : {"SHA256", "SHA512"}) {
        std::size_t size = 0;
        // With a null library context, EVP_Q_digest fetches the algorithm by name. It writes the
        // digest length to size, which is used to trim expected.
        ASSERT_EQ(EVP_Q_digest(nullptr, name, nullptr, joined.data(), joined.size(), expected.data(), &size), 1);
        ASSERT_TRUE(ImageHash(source, ranges, name, digest));
        EXPECT_EQ(digest, std::vector<std::uint8_t>(expected.begin(), expected.begin() + size)) << name;
    }
    // A range ending one byte past the source must fail, and so must an unknown digest name.
    EXPECT_FALSE(ImageHash(source, {{bytes.size() - 1, 2}}, "SHA256", digest));
    EXPECT_FALSE(ImageHash(source, {{0, 1}}, "NO-SUCH-DIGEST", digest));
}

}  // namespace
