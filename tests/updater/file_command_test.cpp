// DOWNLOAD, EXECUTE_LOCAL and EXTRACT_CAB_LOCAL with real signed files (the demo publisher's
// code-signing key, osslsigncode for programs and cabinets, an appended signature for a Linux
// program), real processes and the loopback HTTPS file server; and one update file that walks
// them all.
#include "updater/FileCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/registry/Registry.h"
#include "platform/trust/AppendedSignature.h"
#include "support/crypto/BuiltInKeys.h"
#include "support/registry/RegKey.h"
#include "tests/testing/CodeSigning.h"
#include "tests/testing/RunProgram.h"
#include "tests/updater/UpdaterTesting.h"
#include "updater/BuiltInSubstitutions.h"
#include "updater/CommandManager.h"
#include "updater/Updater.h"

namespace NBoot::NXmlUpdater {
namespace {

namespace fs = std::filesystem;
using Lodestar::Testing::Credential;
using Lodestar::Testing::ReadWholeFile;
using Lodestar::Testing::SigningRequest;
using Lodestar::Text::Utf8ToWide;
using Lodestar::Text::WideToUtf8;

// A Linux program: it records its arguments and folder in "ran.txt" of its working folder and
// ends with code 42. The signature appended after "exit" is never read by the shell.
constexpr const char* kProgram = "#!/bin/sh\necho \"$*\" > ran.txt\npwd >> ran.txt\nexit 42\n";

// SetUp skips every test when the demo publisher is not among the accepted organisations, because
// every signed file here is made with that key. The variable . holds the extract folder with a
// trailing slash, so [.]tool becomes a path inside it.
class FileCommandTest : public Testing::ServedUpdaterTest {
protected:
    void SetUp() override {
        ServedUpdaterTest::SetUp();
        const auto& names = VxCryptoLib::AcceptedOrganisations();
        if (std::find(names.begin(), names.end(), "Lodestar Demo Publisher") == names.end()) {
            GTEST_SKIP() << "this build does not trust the demo code-signing material";
        }
        fs::create_directories(dot_);
        substitutions_->SetVariable(L".", Utf8ToWide(dot_.string() + "/"));
    }

    std::wstring W(const fs::path& path) const { return Utf8ToWide(path.string()); }
    std::wstring Variable(const std::wstring& name) {
        std::wstring value = L"(unset)";
        substitutions_->GetVariable(name, value);
        return value;
    }
    // Adds a CMD attribute holding the command name. emplace leaves an existing CMD untouched.
    bool Run(const wchar_t* command, AttributeMap attributes) {
        attributes.emplace(L"CMD", command);
        return commands_.Execute(command, attributes);
    }
    // The commands may report several messages, so this checks that one failure matches exactly
    // rather than comparing the whole list.
    bool FailedWith(const std::wstring& text) {
        const auto failures = Failures();
        return std::find(failures.begin(), failures.end(), text) != failures.end();
    }

    // `content` with an appended signature by the demo publisher.
    std::string SignedProgram(const std::string& content) {
        // MakeAppendedSignature only produces the signature block, and the caller appends it to
        // the content.
        std::string appended;
        std::string error;
        EXPECT_TRUE(
            Lodestar::Trust::MakeAppendedSignature(content, demo_.keyPem, demo_.certificatePem, appended, error))
            << error;
        return content + appended;
    }
    // Signs the unsigned file with the demo credential into name under the test root and returns
    // the signed bytes.
    std::string SignedBy(const std::string& unsignedPath, const std::string& name) {
        SigningRequest request;
        request.signer = &demo_;
        return ReadWholeFile(Lodestar::Testing::SignFile(root_, unsignedPath, name, request));
    }
    std::string SignedPe() { return SignedBy(Lodestar::Testing::UnsignedPe(root_, "u.exe"), "signed.exe"); }
    std::string SignedCabinet(const std::string& name) {
        return SignedBy(Lodestar::Testing::UnsignedCabinet(root_, name + ".in.cab"), name);
    }

    const Credential demo_ = Lodestar::Testing::LoadCredential(LODESTAR_EXAMPLES_DIR "/keys/demo-code-signing.pem",
                                                               LODESTAR_EXAMPLES_DIR "/keys/demo-code-signing-key.pem");
    fs::path dot_ = root_.Path() / "extract";
    std::shared_ptr<CSubstitutionManager> substitutions_ = MakeSubstitutionManager();
    CCommandManager commands_{substitutions_, nullptr};
};

// The served extension is matched regardless of case: setup.EXE is checked and kept. An unsigned
// program and pack.Cab1 both fail the check and are deleted. notes.txt needs no signature.
TEST_F(FileCommandTest, DownloadChecksTheSignatureOfProgramsAndCabinets) {
    Serve("setup.EXE", SignedPe());
    Serve("plain.exe", ReadWholeFile(Lodestar::Testing::UnsignedPe(root_, "plain.exe")));
    Serve("pack.Cab1", "not a cabinet");
    Serve("notes.txt", "no signature needed");
    // The nested destination does not exist yet; the first DOWNLOAD must create it.
    const fs::path dest = root_.Path() / "downloads" / "deep";

    EXPECT_TRUE(Run(L"DOWNLOAD", {{L"Location", Url("/setup.EXE")}, {L"DestDir", W(dest)}}));
    EXPECT_TRUE(fs::exists(dest / "setup.EXE"));
    EXPECT_TRUE(Run(L"DOWNLOAD", {{L"Location", Url("/notes.txt")}, {L"DestDir", W(dest)}}));
    EXPECT_TRUE(Failures().empty());

    for (const char* name : {"plain.exe", "pack.Cab1"}) {
        ClearMessages();
        EXPECT_FALSE(Run(L"DOWNLOAD", {{L"Location", Url(std::string("/") + name)}, {L"DestDir", W(dest)}}));
        EXPECT_FALSE(fs::exists(dest / name)) << name;
        EXPECT_TRUE(FailedWith(L"Unable to verify signature, deleting file: " + W(dest) + L"\\" + Utf8ToWide(name)));
    }
}

TEST_F(FileCommandTest, DownloadComparesTheBeginningOfTheMd5) {
    Serve("hello.txt", "hello");  // 5d41402abc4b2a76b9719d911017c592
    const fs::path dest = root_.Path() / "d";
    struct Case {
        const wchar_t* md5;
        bool passes;
    };
    // The given MD5 is compared case-insensitively with the start of the digest. A prefix such as
    // 5D41402A passes; a non-prefix, or text longer than the 32-digit digest, fails and the file
    // is deleted.
    for (const Case& c : {Case{L"5D41402A", true}, Case{L"5d41402abc4b2a76b9719d911017c592", true}, Case{L"ABC", false},
                          Case{L"5d41402abc4b2a76b9719d911017c5920", false}}) {
        ClearMessages();
        EXPECT_EQ(Run(L"DOWNLOAD", {{L"Location", Url("/hello.txt")}, {L"DestDir", W(dest)}, {L"MD5", c.md5}}),
                  c.passes)
            << WideToUtf8(c.md5);
        EXPECT_EQ(fs::exists(dest / "hello.txt"), c.passes);
        if (!c.passes) {
            EXPECT_TRUE(FailedWith(L"Unable to verify MD5, deleting file: " + W(dest) + L"\\hello.txt"));
        }
    }
}

TEST_F(FileCommandTest, DownloadNamesAndFolders) {
    Serve("payload.bin", "data");
    // DestFile renames; a relative DestDir is made under the current folder.
    const fs::path before = fs::current_path();
    // The current folder is switched to the test root so the relative DestDir resolves there. It
    // is restored before any assertion so later tests are unaffected.
    fs::current_path(root_.Path());
    const bool relative =
        Run(L"DOWNLOAD", {{L"Location", Url("/payload.bin")}, {L"DestDir", L"sub\\[plat]"}, {L"DestFile", L"x.dat"}});
    fs::current_path(before);
    EXPECT_TRUE(relative);
    // The backslash in sub\[plat] acted as a separator and [plat] became 64, giving sub/64/x.dat.
    EXPECT_EQ(ReadWholeFile(root_.Path() / "sub" / "64" / "x.dat"), "data");

    // What may not be a destination file name, and missing or failing attributes.
    for (const wchar_t* name : {L"..\\x.dat", L"../x.dat", L"a/b", L"..", L"."}) {
        ClearMessages();
        EXPECT_FALSE(
            Run(L"DOWNLOAD", {{L"Location", Url("/payload.bin")}, {L"DestDir", W(dot_)}, {L"DestFile", name}}));
        EXPECT_TRUE(FailedWith(std::wstring(L"DestFile is not a file name: ") + name));
    }
    EXPECT_FALSE(fs::exists(root_.Path() / "x.dat"));
    ClearMessages();
    EXPECT_FALSE(Run(L"DOWNLOAD", {{L"Location", Url("/payload.bin")}}));
    EXPECT_TRUE(FailedWith(L"Unable to read Location and/or DestDir attribute of DOWNLOAD command"));
    ClearMessages();
    // An empty DestDir fails while creating the folder, and the message carries the error code.
    EXPECT_FALSE(Run(L"DOWNLOAD", {{L"Location", Url("/payload.bin")}, {L"DestDir", L""}}));
    EXPECT_TRUE(FailedWith(L"Unable to create destination directory (87)"));
    ClearMessages();
    EXPECT_FALSE(Run(L"DOWNLOAD", {{L"Location", Url("/missing.bin")}, {L"DestDir", W(dot_)}}));
    EXPECT_TRUE(FailedWith(L"Unable to download " + Url("/missing.bin")));
}

TEST_F(FileCommandTest, ExecuteLocalRunsTheSignedProgramAndDeletesIt) {
    // "tool.exe" names the Linux program "tool"; it arrives without execute permission.
    const fs::path tool = root_.Write("extract/tool", SignedProgram(kProgram));
    fs::permissions(tool, fs::perms::owner_read | fs::perms::owner_write);
    // Param is split on spaces with quotes kept together, so the program receives /s and two
    // words. ran.txt shows the working folder is the program's own folder, and exit code 42 is
    // stored in the variable ?.
    ASSERT_TRUE(Run(L"EXECUTE_LOCAL", {{L"Command", L"[.]tool.exe"},
                                       {L"Param", L"/s \"two words\""},
                                       {L"HideWindow", L"TRUE"},
                                       {L"DeleteFile", L"TRUE"}}));
    EXPECT_EQ(ReadWholeFile(dot_ / "ran.txt"), "/s two words\n" + dot_.string() + "\n");
    EXPECT_EQ(Variable(L"?"), L"42");
    // DeleteFile TRUE removes the program after it has run.
    EXPECT_FALSE(fs::exists(tool));
    EXPECT_TRUE(Failures().empty());

    // DeleteFile that is not a boolean keeps the file.
    root_.Write("extract/tool", SignedProgram(kProgram));
    // A non-boolean DeleteFile only produces a failure message; the command still succeeds and the
    // file stays.
    ASSERT_TRUE(Run(L"EXECUTE_LOCAL", {{L"Command", L"[.]tool"}, {L"DeleteFile", L"yes"}}));
    EXPECT_TRUE(fs::exists(tool));
    EXPECT_TRUE(FailedWith(L"Failed to parse KeepFile as a boolean - default to false"));
}

// A plain program, one whose signed content was changed after signing, and a missing file are all
// refused with the same message, and nothing runs.
TEST_F(FileCommandTest, ExecuteLocalRunsNothingWithoutAValidSignature) {
    std::string tampered = SignedProgram(kProgram);
    tampered.replace(tampered.find("exit 42"), 7, "exit 43");
    struct Case {
        const char* name;
        std::string content;
    };
    for (const Case& c : {Case{"plain", kProgram}, Case{"tampered", tampered}, Case{"missing", ""}}) {
        SCOPED_TRACE(c.name);
        ClearMessages();
        if (!c.content.empty()) {
            root_.Write(std::string("extract/") + c.name, c.content);
            // The files get execute permission, so the refusal can only come from the signature
            // check.
            fs::permissions(dot_ / c.name, fs::perms::owner_all);
        }
        EXPECT_FALSE(Run(L"EXECUTE_LOCAL", {{L"Command", L"[.]" + Utf8ToWide(c.name)}}));
        EXPECT_TRUE(FailedWith(L"Signature check failed for command " + W(dot_) + L"/" + Utf8ToWide(c.name)));
        EXPECT_FALSE(fs::exists(dot_ / "ran.txt"));
    }
    ClearMessages();
    EXPECT_FALSE(Run(L"EXECUTE_LOCAL", {{L"Param", L"x"}}));
    EXPECT_TRUE(FailedWith(L"Unable to read Command attribute of EXECUTE_LOCAL command"));
}

// A signed cabinet is unpacked into the DestDir it names and then deleted because DeleteFile is
// TRUE.
TEST_F(FileCommandTest, ExtractCabLocalUnpacksOnlySignedCabinets) {
    const fs::path cab = root_.Write("extract/pack.cab", SignedCabinet("a.cab"));
    ASSERT_TRUE(
        Run(L"EXTRACT_CAB_LOCAL", {{L"Source", L"[.]pack.cab"}, {L"DestDir", L"[.]out"}, {L"DeleteFile", L"TRUE"}}));
    EXPECT_EQ(ReadWholeFile(dot_ / "out" / "readme.txt"), "A cabinet made for the signature tests.\n");
    EXPECT_EQ(fs::file_size(dot_ / "out" / "data.bin"), 3000u);
    EXPECT_FALSE(fs::exists(cab));

    std::string tampered = SignedCabinet("b.cab");
    // Flipping one bit a third of the way into the signed cabinet breaks its signature.
    tampered[tampered.size() / 3] ^= 0x01;
    const std::string unsignedCab = ReadWholeFile(Lodestar::Testing::UnsignedCabinet(root_, "plain.cab"));
    for (const auto& [name, bytes] : {std::pair{"tampered.cab", tampered}, std::pair{"plain.cab", unsignedCab}}) {
        ClearMessages();
        root_.Write(std::string("extract/") + name, bytes);
        EXPECT_FALSE(Run(L"EXTRACT_CAB_LOCAL", {{L"Source", L"[.]" + Utf8ToWide(name)}, {L"DestDir", L"[.]other"}}));
        EXPECT_TRUE(FailedWith(L"Unable to verify signature for file: " + W(dot_) + L"/" + Utf8ToWide(name)));
        // A refused cabinet must not even create its destination folder.
        EXPECT_FALSE(fs::exists(dot_ / "other"));
    }
    ClearMessages();
    // Without DestDir the command fails before touching the cabinet.
    EXPECT_FALSE(Run(L"EXTRACT_CAB_LOCAL", {{L"Source", L"[.]pack.cab"}}));
    EXPECT_TRUE(FailedWith(L"Unable to read Source and/or DestDir attribute of EXTRACT_CAB_LOCAL command"));
}

// One update file: download a signed cabinet holding a signed program, unpack it, write a
// registry value, run the program and keep its exit code.
TEST_F(FileCommandTest, AnUpdateFileDownloadsUnpacksWritesTheRegistryAndRuns) {
    const fs::path content = root_.Path() / "content";
    root_.Write("content/tool", SignedProgram(kProgram));
    // Builds a compressed cabinet from inside the content folder, so the archive holds tool under
    // its bare name. The paths are passed as shell arguments rather than pasted into the script.
    const auto made =
        Lodestar::Testing::RunProgram("sh",
                                      {"-c", "cd \"$1\" && exec \"$2\" -c -z \"$3\" tool", "sh", content.string(),
                                       LODESTAR_GCAB_PROGRAM, (root_.Path() / "tool.cab").string()},
                                      "", root_);
    ASSERT_EQ(made.status, 0) << made.err;
    // The update downloads a signed copy of that cabinet.
    Serve("tool.cab", SignedBy((root_.Path() / "tool.cab").string(), "tool.signed.cab"));
    Serve("update.xml",
          "<UPDATEARRAY><UPDATE><UPDATECOMMANDS>"
          "<DOWNLOAD Location='" +
              WideToUtf8(Url("/tool.cab")) +
              "' DestDir='[.]'/>"
              "<EXTRACT_CAB_LOCAL Source='[.]tool.cab' DestDir='[.]bin' DeleteFile='TRUE'/>"
              "<REGISTRY Key='SOFTWARE\\Veltra\\Trellis' Name='Installed' Type='STR' Value='[plat]'/>"
              "<EXECUTE_LOCAL Command='[.]bin\\tool.exe' Param='done'/>"
              "<SETVAR Key='result' Value='[?]'/>"
              "</UPDATECOMMANDS></UPDATE></UPDATEARRAY>");
    // CUpdater has its own variables, so the . variable is set on it rather than on the fixture's
    // substitution manager.
    CUpdater updater;
    ASSERT_TRUE(updater.Initialize(nullptr, false));
    updater.SetVariable(L".", W(dot_) + L"/");
    std::int32_t code = -1;
    ASSERT_TRUE(updater.Update(Url("/update.xml"), code));
    std::wstring result;
    // SETVAR stored [?], the exit code left by EXECUTE_LOCAL, so the commands ran in document
    // order.
    EXPECT_TRUE(updater.GetVariable(L"result", result));
    EXPECT_EQ(result, L"42");
    // tool.cab was removed by DeleteFile on EXTRACT_CAB_LOCAL. EXECUTE_LOCAL had no DeleteFile, so
    // the program stays in bin.
    EXPECT_FALSE(fs::exists(dot_ / "tool.cab"));
    EXPECT_TRUE(fs::exists(dot_ / "bin" / "tool"));
    EXPECT_EQ(ReadWholeFile(dot_ / "ran.txt"), "done\n" + dot_.string() + "\n");
    Mantle::CRegKey key;
    // CRegKey returns 0 on success here, and the value holds [plat] after substitution.
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Trellis", KEY_READ), 0);
    std::wstring installed;
    EXPECT_EQ(key.QueryStringValue(L"Installed", installed), 0);
    EXPECT_EQ(installed, L"64");
    EXPECT_TRUE(Failures().empty());
}

}  // namespace
}  // namespace NBoot::NXmlUpdater
