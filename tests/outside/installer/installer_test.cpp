// VxInst: what an uninstall information file removes, what it refuses, and the exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "outside/installer/UninstallInfo.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "support/registry/RegKey.h"
#include "tests/testing/TempRoot.h"

using namespace Lodestar::Process;
namespace fs = std::filesystem;

namespace {

class InstallerTest : public ::testing::Test {
protected:
    void TearDown() override { Lodestar::Registry::CloseIdleHives(); }

    // Creates the file and its parent folders under the root. Writing one byte means any folder
    // holding it is not empty.
    fs::path Make(const std::string& relative) {
        const auto p = root_.Path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    // Writes info as vxtrellis.inf in the root, runs VxInst with verb and that path, waits without
    // limit and returns the exit code. -1 means the process could not be started or its code could
    // not be read.
    int Uninstall(const std::string& info, const wchar_t* verb = L"/uninstall") {
        const auto path = root_.Write("vxtrellis.inf", info);
        // Runs before each start of the installer, so this process leaves no idle hive open while
        // the child works on the same keys.
        Lodestar::Registry::CloseIdleHives();
        std::unique_ptr<CProcess> p;
        StartOptions options;
        options.creationFlags = kCreateNoWindow;
        const std::wstring line = QuoteArgument(Lodestar::Text::Utf8ToWide(VXINST_PROGRAM)) + L" " + verb + L" " +
                                  QuoteArgument(Lodestar::Text::Utf8ToWide(path.string()));
        if (CProcess::Create(line, options, p) != 0) return -1;
        DWORD code = 0;
        if (p->Wait(kInfinite) != kWaitObject0 || !p->GetExitCode(code)) return -1;
        return static_cast<int>(code);
    }

    Lodestar::Testing::TempRoot root_;
};

TEST_F(InstallerTest, RemovesWhatTheFileListsInOrder) {
    Make("opt/common/Veltra/Trellis/a.dll");
    Make("opt/common/Veltra/Trellis/sub/deep/b.dat");
    Make("var/lib/Veltra/keep/other.txt");
    // One key object creates both keys; the two values go into Other, the key created last.
    Mantle::CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"Software\\Veltra\\Trellis\\Sub"), 0);
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"Software\\Veltra\\Other"), 0);
    ASSERT_EQ(key.SetStringValue(L"Keep", L"1"), 0);
    ASSERT_EQ(key.SetStringValue(L"Drop", L"1"), 0);
    key.Close();
    // The file has a UTF-8 BOM, a comment, CRLF and LF endings, and a section before [Uninstall]
    // whose entry must be ignored. Entries run top to bottom, so the Trellis folder is already
    // empty when its Folder= line comes, while the keep folder still holds other.txt.
    const std::string info =
        "\xEF\xBB\xBF; uninstall information\r\n"
        "[Other]\nFile=/not/in/this/section\n"
        "[Uninstall]\r\n"
        "File=$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis\\a.dll\r\n"
        "File=$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis\\already-gone.dll\r\n"
        "Tree=$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis\\sub\r\n"
        "Folder=$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis\r\n"
        "Folder=$(FOLDERID_ProgramData)\\Veltra\\keep\r\n"
        "RegistryKey=HKEY_LOCAL_MACHINE\\Software\\Veltra\\Trellis\r\n"
        "RegistryValue=HKLM\\Software\\Veltra\\Other|Drop\r\n";
    EXPECT_EQ(Uninstall(info), 3);  // the non-empty folder stays
    EXPECT_FALSE(fs::exists(root_.Path() / "opt/common/Veltra/Trellis"));
    EXPECT_TRUE(fs::exists(root_.Path() / "var/lib/Veltra/keep/other.txt"));
    EXPECT_NE(key.Open(HKEY_LOCAL_MACHINE, L"Software\\Veltra\\Trellis", KEY_READ), 0);
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, L"Software\\Veltra\\Other", KEY_READ), 0);
    std::wstring value;
    EXPECT_EQ(key.QueryStringValue(L"Keep", value), 0);
    EXPECT_NE(key.QueryStringValue(L"Drop", value), 0);
}

TEST_F(InstallerTest, RefusesUnsafeFilesBeforeRemovingAnything) {
    const auto victim = Make("opt/victim.txt");
    // Each run pairs a valid File= line for victim with one refused line. Exit code 2 with victim
    // still present shows that the whole file is checked before anything is removed.
    const std::string first = "[Uninstall]\nFile=" + victim.string() + "\n";
    const char* unsafe[] = {"File=relative\\path",
                            "Tree=/",
                            "Tree="
                            "/tmp",
                            "File=$(FOLDERID_ProgramData)\\..\\..\\x",
                            "RegistryKey=HKLM",
                            "RegistryKey=HKXX\\Software",
                            "RegistryValue=HKLM\\Software\\Veltra"};
    for (const char* line : unsafe) {
        EXPECT_EQ(Uninstall(first + line + "\n"), 2) << line;
        EXPECT_TRUE(fs::exists(victim)) << line;
    }
    // Text that is not valid UTF-8 is refused with the same code 2.
    EXPECT_EQ(Uninstall("bad \xFF utf-8"), 2);
    // A verb other than /uninstall exits with 1 and leaves victim, which the final valid run then
    // removes with code 0.
    EXPECT_EQ(Uninstall(first, L"/install"), 1);
    EXPECT_EQ(Uninstall(first), 0);
    EXPECT_FALSE(fs::exists(victim));
}

}  // namespace
