// Runs the real lodestar-sign program as a child process: signing, checking, keys and usage.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testing/DemoSigning.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

using Outcome = Lodestar::Testing::ProgramOutcome;
using Lodestar::Testing::ReadWholeFile;

class LodestarSignTest : public ::testing::Test {
protected:
    Outcome Run(const std::vector<std::string>& args) {
        return Lodestar::Testing::RunProgram(LODESTAR_SIGN_PATH, args, "", root_);
    }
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

        const auto copy = Run({kind, demoKey_, original});
        ASSERT_EQ(copy.status, 0) << copy.err;
        EXPECT_TRUE(copy.out.starts_with(c.content));
        EXPECT_TRUE(copy.out.ends_with(c.ending));
        EXPECT_EQ(ReadWholeFile(original), c.content);  // the copy went to standard output
        const auto check = Run({verify, File(kind + "-copy.txt", copy.out)});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_NE(check.out.find("signature valid (" + std::to_string(std::string(c.content).size()) + " bytes"),
                  std::string::npos)
            << check.out;

        ASSERT_EQ(Run({kind, "--in-place", demoKey_, original}).status, 0);
        EXPECT_EQ(Run({verify, original}).status, 0);

        std::string tampered = ReadWholeFile(original);
        tampered[2] ^= 0x01;
        const auto refused = Run({verify, File(kind + "-tampered.txt", tampered)});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("signature not valid"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("Verification failed"), std::string::npos) << refused.err;  // the check's reason

        EXPECT_EQ(Run({verify, File(kind + "-unsigned.txt", c.content)}).status, 1);
    }
}

TEST_F(LodestarSignTest, KeygenWritesAMatchingPairOnceAndOnlyTheBuiltInKeyVerifies) {
    const std::string privatePath = (root_.Path() / "new-key.pem").string();
    const std::string publicPath = (root_.Path() / "new-public.pem").string();
    const auto made = Run({"keygen", privatePath, publicPath});
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat info {};
    ASSERT_EQ(stat(privatePath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The openssl program derives the same public key from the private one.
    const auto derived =
        Lodestar::Testing::RunProgram(LODESTAR_OPENSSL_PROGRAM, {"pkey", "-in", privatePath, "-pubout"}, "", root_);
    ASSERT_EQ(derived.status, 0) << derived.err;
    EXPECT_EQ(derived.out, ReadWholeFile(publicPath));

    const std::string privateBefore = ReadWholeFile(privatePath);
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
    const std::string notUtf8 = File("latin1.js", "var s = '\xE9';\n");
    const auto o = Run({"script", demoKey_, notUtf8});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("not UTF-8"), std::string::npos) << o.err;
    EXPECT_EQ(Run({"script", demoKey_, File("empty.js", "")}).status, 1);
    EXPECT_EQ(Run({"script", LODESTAR_EXAMPLES_DIR "/keys/demo-signing-public.pem", notUtf8}).status, 1);
    EXPECT_EQ(Run({"update", demoKey_, (root_.Path() / "absent.xml").string()}).status, 1);
    EXPECT_EQ(Run({"verify-update", root_.Path().string()}).status, 1);  // a folder
}

TEST_F(LodestarSignTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"sign", "a"},
        {"script", "key.pem"},
        {"update", "--force", "key.pem", "f"},
        {"verify-script", "--in-place", "f"},
        {"verify-update"},
        {"keygen", "same.pem", "same.pem"},
    };
    for (const auto& args : cases) {
        const auto o = Run(args);
        EXPECT_EQ(o.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(o.err.find("usage: lodestar-sign"), std::string::npos);
    }
}

}  // namespace
