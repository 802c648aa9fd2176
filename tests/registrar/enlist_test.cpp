// enlist, run for real: the app registry file, exit codes, and the uninstall through the real
// installer stand-in when the last code goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files/FileLock.h"
#include "platform/process/CommandLine.h"
#include "platform/process/PendingFileOperations.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "registrar/Enlist.h"
#include "support/registry/RegKey.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

using namespace Lodestar::Process;
namespace fs = std::filesystem;

namespace {

// Each test owns a fresh temporary root. Client() is the folder under it that holds
// appregistry.dat and, in the uninstall tests, payload.bin and the information file.
class EnlistTest : public ::testing::Test {
protected:
    // The client folder must exist before any run, because the program refuses to create it, as
    // the test that removes the folder shows.
    void SetUp() override { fs::create_directories(Client()); }
    // Hives left idle by a test's registry key work are closed after each test; InstallInstaller
    // and SettingsKeyExists make the same call after their own key access.
    void TearDown() override { Lodestar::Registry::CloseIdleHives(); }

    fs::path Client() const { return root_.Path() / "opt/common/Veltra/Trellis"; }
    fs::path Registry() const { return Client() / "appregistry.dat"; }
    std::string Contents() const {
        // Binary mode keeps every byte, so tests compare the exact JSON text. A missing file reads
        // as an empty string.
        std::ifstream in(Registry(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Runs `program` with `args` (each quoted so it arrives as written); the exit code.
    static int RunProgram(const std::string& program, std::initializer_list<std::wstring> args) {
        // The program path arrives as UTF-8 and is widened before quoting, so the whole command
        // line is built of wide strings.
        std::wstring line = QuoteArgument(Lodestar::Text::Utf8ToWide(program));
        for (const auto& a : args) line += L" " + QuoteArgument(a);
        std::unique_ptr<CProcess> p;
        StartOptions options;
        options.creationFlags = kCreateNoWindow;
        // A launch or wait failure gives -1, which no test expects, so it shows up as a wrong exit
        // code rather than passing as 0 or 1.
        if (CProcess::Create(line, options, p) != 0) return -1;
        DWORD code = 0;
        if (p->Wait(kInfinite) != kWaitObject0 || !p->GetExitCode(code)) return -1;
        return static_cast<int>(code);
    }
    static int Enlist(std::initializer_list<std::wstring> args) { return RunProgram(ENLIST_PROGRAM, args); }

    // Installs the installer stand-in and an information file that removes `payload.bin` and the
    // installer's settings key.
    void InstallInstaller() {
        // The executable is copied under the root. Below, its folder is stored as "Install Dir" in
        // the settings key, which is how a run finds it; without that value the uninstall step
        // fails.
        const auto folder = root_.Path() / "opt/Veltra/VxInst";
        fs::create_directories(folder);
        fs::copy_file(VXINST_PROGRAM, folder / "VxInst", fs::copy_options::overwrite_existing);
        // payload.bin and the settings key are what the [Uninstall] section removes, so their
        // absence afterwards proves the installer ran.
        std::ofstream(Client() / "payload.bin") << "client files";
        std::ofstream(Client() / "vxtrellis.inf")
            << "[Uninstall]\r\n"
               "File=$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis\\payload.bin\r\n"
               "RegistryKey=HKLM\\Software\\Veltra\\VxInst\r\n";
        Mantle::CRegKey key;
        // ASSERT_EQ inside a void helper returns from the helper only, but a failure here still
        // marks the test as failed.
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"Software\\Veltra\\VxInst\\InstallSettings"), 0);
        ASSERT_EQ(key.SetStringValue(L"Install Dir", Lodestar::Text::Utf8ToWide(folder.string()).c_str()), 0);
        key.Close();
        Lodestar::Registry::CloseIdleHives();
    }
    static bool SettingsKeyExists() {
        Mantle::CRegKey key;
        // The parent key is opened rather than InstallSettings, because the information file names
        // the parent as the key to remove.
        const bool exists = key.Open(HKEY_LOCAL_MACHINE, L"Software\\Veltra\\VxInst", KEY_READ) == 0;
        key.Close();
        Lodestar::Registry::CloseIdleHives();
        return exists;
    }

    Lodestar::Testing::TempRoot root_;
};

// A duplicate registration exits 1 without rewriting the file. Codes are kept in ordinal order:
// "A" sorts before its extension "ABC", and both sort before "b", because 'b' (0x62) is above
// every uppercase letter.
TEST_F(EnlistTest, RegistersCodesInOrdinalOrderOnce) {
    EXPECT_EQ(Enlist({L"/register=ABC"}), 0);
    EXPECT_EQ(Contents(), R"({"registry":[{"appcode":"ABC"}]})");
    const auto before = fs::last_write_time(Registry());
    EXPECT_EQ(Enlist({L"/register=ABC"}), 1);
    EXPECT_EQ(Contents(), R"({"registry":[{"appcode":"ABC"}]})");
    // An unchanged write time shows that the duplicate did not rewrite the file, even with
    // identical contents.
    EXPECT_EQ(fs::last_write_time(Registry()), before);

    // A leading '-' is accepted as well as '/'.
    EXPECT_EQ(Enlist({L"-register=b"}), 0);
    EXPECT_EQ(Enlist({L"/register=A"}), 0);
    EXPECT_EQ(Contents(), R"({"registry":[{"appcode":"A"},{"appcode":"ABC"},{"appcode":"b"}]})");
}

TEST_F(EnlistTest, BadCommandLinesExitOneAndChangeNothing) {
    const std::string valid = R"({"registry":[{"appcode":"ABC"}]})";
    std::ofstream(Registry()) << valid;
    // The cases, in order: no arguments, two options, no prefix, the option name in another case,
    // an unknown option, no '=', an empty code, and unregister without a code.
    const std::vector<std::vector<std::wstring>> cases = {
        {},
        {L"/register=A", L"/register=B"},
        {L"register=ABC"},
        {L"/Register=ABC"},
        {L"/install=ABC"},
        {L"/register"},
        {L"/register="},
        {L"-unregister"},
    };
    for (const auto& args : cases) {
        // The line is built here rather than through RunProgram so that a launch or wait failure
        // stops the test, and so that the failing line is printed with any wrong code.
        std::wstring line = QuoteArgument(Lodestar::Text::Utf8ToWide(ENLIST_PROGRAM));
        for (const auto& a : args) line += L" " + QuoteArgument(a);
        std::unique_ptr<CProcess> p;
        ASSERT_EQ(CProcess::Create(line, {}, p), 0u);
        DWORD code = 0;
        ASSERT_EQ(p->Wait(kInfinite), kWaitObject0);
        ASSERT_TRUE(p->GetExitCode(code));
        EXPECT_EQ(code, 1u) << Lodestar::Text::WideToUtf8(line);
    }
    // Checked once after all cases: none of the eight runs may have touched the valid file.
    EXPECT_EQ(Contents(), valid);
}

TEST_F(EnlistTest, UnreadableOrMisshapenRegistriesExitOne) {
    // The cases: not JSON, an empty file, an object with other members only, a registry that is
    // not an array, a non-string appcode, a misnamed member, a bare string entry, and a code
    // holding a byte that is not UTF-8.
    const char* bad[] = {"not json",
                         "",
                         R"({"other":1})",
                         R"({"registry":{}})",
                         R"({"registry":[{"appcode":1}]})",
                         R"({"registry":[{"code":"A"}]})",
                         R"({"registry":["A"]})",
                         "{\"registry\":[{\"appcode\":\"\xFF\"}]}"};
    for (const char* text : bad) {
        std::ofstream(Registry(), std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(Enlist({L"/register=NEW"}), 1) << text;
        // Each refused file is left byte for byte as it was.
        EXPECT_EQ(Contents(), text);
    }
    // Nesting far beyond any real registry is refused, not followed down the stack.
    const std::string deep(200'000, '[');
    std::ofstream(Registry(), std::ios::binary | std::ios::trunc) << deep;
    // Exit code 1 rather than a crash shows that reading stops at a depth limit.
    EXPECT_EQ(Enlist({L"/register=NEW"}), 1);
    EXPECT_EQ(Contents(), deep);
    // These texts parse as JSON with no registry member, so they count as an empty registry and
    // are replaced. A UTF-8 byte order mark before the text is accepted. Unlike the refused
    // {"other":1}, the empty object {} is taken as empty.
    for (const char* empty : {"[]", "{}", "\xEF\xBB\xBF{ }", "\"text\""}) {
        std::ofstream(Registry(), std::ios::binary | std::ios::trunc) << empty;
        EXPECT_EQ(Enlist({L"/register=NEW"}), 0) << empty;
        EXPECT_EQ(Contents(), R"({"registry":[{"appcode":"NEW"}]})");
    }
    fs::remove_all(Client());
    EXPECT_EQ(Enlist({L"/register=NEW"}), 1);  // the folder is not created
    EXPECT_FALSE(fs::exists(Client()));
    fs::remove_all(root_.Path() / "opt/common");  // the placeholder itself cannot be resolved
    EXPECT_EQ(Enlist({L"/register=NEW"}), 1);
}

TEST_F(EnlistTest, CodesAreEscapedAsJsonAndReadBack) {
    // The code mixes a quote, a backslash, a slash, a tab, two control characters, an accented
    // letter and a second '='. Only the first '=' splits the option, so the second stays part of
    // the code.
    EXPECT_EQ(Enlist({L"/register=q\"b\\s/\t\x01\x1f\u00e9=x"}), 0);
    EXPECT_EQ(Contents(), "{\"registry\":[{\"appcode\":\"q\\\"b\\\\s/\\t\\u0001\\u001F\xC3\xA9=x\"}]}");
    EXPECT_EQ(Enlist({L"/register=q\"b\\s/\t\x01\x1f\u00e9=x"}), 1);    // read back as the same code
    EXPECT_EQ(Enlist({L"/unregister=q\"b\\s/\t\x01\x1f\u00e9=x"}), 1);  // the last code, but no installer
    // The registry is emptied to {} even though the uninstall step failed and the run exited 1.
    EXPECT_EQ(Contents(), "{}");
}

TEST_F(EnlistTest, ACodeThatIsNotUtf8IsRefused) {
    // Decoded with replacement characters, "\xFF" and "\xFE" would both become the same code.
    const auto outcome = Lodestar::Testing::RunProgram(ENLIST_PROGRAM, {"/register=A\xFF"}, "", root_);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(Registry()));
}

TEST_F(EnlistTest, ConcurrentRunsKeepEveryChange) {
    // Eight workers register 25 codes each at once, then unregister them all at once.
    constexpr int kWorkers = 8, kCodes = 25;
    const auto failures = root_.Path() / "failures.txt";
    // runAll starts one background subshell per worker, each running its codes one after another,
    // then waits for all of them. Each run that exits non-zero appends its code to failures.txt.
    auto runAll = [&](const char* option) {
        std::string script;
        for (int w = 0; w < kWorkers; ++w) {
            script += "(for i in $(seq 1 " + std::to_string(kCodes) + "); do " +
                      Lodestar::Testing::ShellQuote(ENLIST_PROGRAM) + " " + option + "=W" + std::to_string(w) +
                      "C$i || echo W" + std::to_string(w) + "C$i >> " +
                      Lodestar::Testing::ShellQuote(failures.string()) + "; done) & ";
        }
        script += "wait";
        // The script ends in a bare wait, so system reports only that wait, not the individual
        // runs; their failures are seen only through the file.
        ASSERT_EQ(std::system(("sh -c " + Lodestar::Testing::ShellQuote(script)).c_str()), 0);
    };
    runAll("/register");
    // No failure file means every one of the 200 registrations (8 workers times 25 codes) exited
    // 0.
    EXPECT_FALSE(fs::exists(failures)) << Lodestar::Testing::ReadWholeFile(failures);
    const std::string contents = Contents();
    std::string lost;
    for (int w = 0; w < kWorkers; ++w)
        for (int i = 1; i <= kCodes; ++i) {
            const std::string code = "W" + std::to_string(w) + "C" + std::to_string(i);
            // Searching for the quoted code keeps W1C1 from matching inside W1C10.
            if (contents.find("\"" + code + "\"") == std::string::npos) lost += code + " ";
        }
    EXPECT_EQ(lost, "");

    runAll("/unregister");
    // Every unregistration took effect despite the concurrency.
    EXPECT_EQ(Contents(), "{}");
    // Exactly one run removed the last code; it alone found no installer to run and failed.
    const std::string failed = Lodestar::Testing::ReadWholeFile(failures);
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 1) << failed;
}

TEST_F(EnlistTest, ARunThatCannotGetTheLockChangesNothing) {
    const std::string valid = R"({"registry":[{"appcode":"ABC"}]})";
    std::ofstream(Registry()) << valid;
    Lodestar::Files::FileLock held;
    // held keeps the registry's lock for the two runs below.
    ASSERT_EQ(held.Acquire(Registry().string(), Lodestar::Files::FileLock::kWaitForever), 0);
    // Built in process so that a 200 ms lock timeout can be set; each Run then gives up after that
    // wait instead of blocking.
    Zentra::Registrar::CEnlist enlist(nullptr, nullptr, nullptr, /*lockTimeoutMs=*/200);
    // Run takes the program name as its first argument, as argv does.
    EXPECT_EQ(enlist.Run({L"enlist", L"/register=NEW"}), 1);
    EXPECT_EQ(enlist.Run({L"enlist", L"/unregister=ABC"}), 1);
    EXPECT_EQ(Contents(), valid);
    held.Release();
    // Once the lock is released, the same object succeeds, so the refusals above came only from
    // the lock.
    EXPECT_EQ(enlist.Run({L"enlist", L"/register=NEW"}), 0);
}

TEST_F(EnlistTest, UnregisteringKeepsOtherCodesWithoutUninstalling) {
    InstallInstaller();
    EXPECT_EQ(Enlist({L"/register=A"}), 0);
    EXPECT_EQ(Enlist({L"/register=B"}), 0);
    // An unknown code exits 1 and changes nothing.
    EXPECT_EQ(Enlist({L"/unregister=XYZ"}), 1);
    // Removing A leaves B, so A is not the last code and no uninstall starts.
    EXPECT_EQ(Enlist({L"/unregister=A"}), 0);
    EXPECT_EQ(Contents(), R"({"registry":[{"appcode":"B"}]})");
    EXPECT_TRUE(fs::exists(Client() / "payload.bin"));  // the installer did not run
    EXPECT_TRUE(SettingsKeyExists());
}

TEST_F(EnlistTest, TheLastCodeRunsTheInstallerAndSchedulesItsOwnDeletion) {
    InstallInstaller();
    const auto enlist = Client() / "enlist";  // installed in the client folder, as products do
    fs::copy_file(ENLIST_PROGRAM, enlist);
    EXPECT_EQ(RunProgram(enlist.string(), {L"/register=ONLY"}), 0);
    EXPECT_EQ(RunProgram(enlist.string(), {L"/unregister=ONLY"}), 0);
    EXPECT_EQ(Contents(), "{}");
    EXPECT_FALSE(fs::exists(Client() / "payload.bin"));  // removed by the installer
    EXPECT_FALSE(SettingsKeyExists());

    // Four deletions are scheduled, in order: the program copy itself, the registry file, its lock
    // file, and last the client folder, after the three files inside it.
    const auto pending = ReadPendingDeletes();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 4u);
    EXPECT_EQ((*pending)[0].path, enlist.string());
    EXPECT_EQ((*pending)[1].path, Registry().string());
    EXPECT_EQ((*pending)[2].path, Registry().string() + ".lock");
    EXPECT_EQ((*pending)[3].path, Client().string());
}

TEST_F(EnlistTest, TheUninstallStepFailsWithoutAnInstaller) {
    EXPECT_EQ(Enlist({L"/register=ONLY"}), 0);
    EXPECT_EQ(Enlist({L"/unregister=ONLY"}), 1);  // no "Install Dir"
    EXPECT_EQ(Contents(), "{}");

    // The installer is set up again and its executable removed, so "Install Dir" is found but
    // nothing can be started.
    InstallInstaller();
    fs::remove(root_.Path() / "opt/Veltra/VxInst/VxInst");
    EXPECT_EQ(Enlist({L"/register=ONLY"}), 0);
    EXPECT_EQ(Enlist({L"/unregister=ONLY"}), 1);  // the installer cannot be started

    InstallInstaller();
    fs::remove(Client() / "vxtrellis.inf");  // the installer fails; its exit code is not examined
    EXPECT_EQ(Enlist({L"/register=ONLY"}), 0);
    // Exit 0 together with a surviving payload.bin shows that the installer ran but removed
    // nothing.
    EXPECT_EQ(Enlist({L"/unregister=ONLY"}), 0);
    EXPECT_TRUE(fs::exists(Client() / "payload.bin"));
}

}  // namespace
