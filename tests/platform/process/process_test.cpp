// CProcess: real child processes started from Windows-style command lines.
#include "platform/process/Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/process/SafeLibrarySearch.h"
#include "platform/text/Utf.h"
#include "tests/testing/TempRoot.h"

using namespace Lodestar::Process;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary root; the helpers run a command line to completion and read the
// files the child wrote there.
class ProcessTest : public ::testing::Test {
protected:
    // Runs `commandLine` to its end; returns the exit code (or a Create error as -code).
    long long Run(const std::wstring& commandLine, const StartOptions& options = {}) {
        std::unique_ptr<CProcess> p;
        const DWORD rc = CProcess::Create(commandLine, options, p);
        // Create errors are negated so they cannot be mistaken for exit codes; for example, an
        // empty command line comes back as -87.
        if (rc != 0) return -static_cast<long long>(rc);
        EXPECT_EQ(p->Wait(kInfinite), kWaitObject0);
        DWORD code = 0;
        EXPECT_TRUE(p->GetExitCode(code));
        return code;
    }
    // Reads a whole file from the root; a file that does not exist gives an empty string.
    std::string Read(const char* name) {
        std::ifstream in(root_.Path() / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The file's path in wide form, for splicing into a command line.
    std::wstring Out(const char* name) { return Lodestar::Text::Utf8ToWide((root_.Path() / name).string()); }

    Lodestar::Testing::TempRoot root_;
};

TEST_F(ProcessTest, PassesArgumentsAndReturnsExitCodes) {
    // sh -c gets the script, then "sh" as $0, then five arguments; the script writes each argument
    // followed by | and exits with 7.
    const std::wstring script = L"/bin/sh -c \"printf '%s|' \\\"$@\\\" > '" + Out("args") + L"'; exit 7\" sh " +
                                L"plain \"two words\" \"\" \"quote\\\"d\" \u00e9";
    EXPECT_EQ(Run(script), 7);
    // Quoting was undone, the empty argument survived, and the wide é reached the child as UTF-8.
    EXPECT_EQ(Read("args"), "plain|two words||quote\"d|\xC3\xA9|");
    // A child killed by signal 9 reports 128 plus the signal number, as a shell does.
    EXPECT_EQ(Run(L"sh -c \"kill -9 $$\""), 128 + 9);  // found along PATH; ended by a signal
}

// A backslash path is converted and a trailing ".exe" dropped when the plain name exists. A
// missing program, a file without execute permission, a script with no interpreter line, an empty
// command line and a missing current directory each fail Create with the code checked.
TEST_F(ProcessTest, ResolvesWindowsProgramNames) {
    fs::create_directories(root_.Path() / "bin");
    fs::copy_file("/bin/true", root_.Path() / "bin" / "Tool");
    std::ofstream(root_.Path() / "bin" / "notexec") << "x";
    std::ofstream(root_.Path() / "bin" / "script") << "no interpreter line\n";
    fs::permissions(root_.Path() / "bin" / "script", fs::perms::owner_all);
    const std::wstring bin = Lodestar::Text::Utf8ToWide((root_.Path() / "bin").string());
    EXPECT_EQ(Run(L"\"" + bin + L"\\Tool.exe\" /x"), 0);  // backslash path, ".exe" dropped
    EXPECT_EQ(Run(L"\"" + bin + L"/Tool\""), 0);
    EXPECT_EQ(Run(L"\"" + bin + L"\\Missing.exe\""), -2);
    EXPECT_EQ(Run(L"\"" + bin + L"\\notexec\""), -5);
    EXPECT_EQ(Run(L"\"" + bin + L"\\script\""), -static_cast<long long>(kErrorBadExeFormat));
    EXPECT_EQ(Run(L""), -87);
    StartOptions badFolder;
    badFolder.currentDirectory = bin + L"\\nowhere";
    EXPECT_EQ(Run(L"/bin/true", badFolder), -87);
}

TEST_F(ProcessTest, HonoursFolderHandlesAndNoWindow) {
    // Opened without O_CLOEXEC, so the child sees this descriptor only if CProcess passes it on.
    const int inherited = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(inherited, 0);
    const std::wstring fd = std::to_wstring(inherited);
    StartOptions options;
    options.currentDirectory = Lodestar::Text::Utf8ToWide(root_.Path().string());
    options.creationFlags = kCreateNoWindow | kNormalPriorityClass;
    // The child records its working directory, where its standard output points, and whether the
    // descriptor opened above is still open.
    EXPECT_EQ(Run(L"/bin/sh -c \"pwd > where; x=$(readlink /proc/$$/fd/1); echo $x > stdout; test -e /proc/self/fd/" +
                      fd + L" && echo open > handle || echo closed > handle\"",
                  options),
              0);
    EXPECT_EQ(Read("where"), root_.Path().string() + "\n");
    EXPECT_EQ(Read("stdout"), "/dev/null\n");
    // Without inheritHandles, the descriptor is closed in the child.
    EXPECT_EQ(Read("handle"), "closed\n");
    options.inheritHandles = true;
    EXPECT_EQ(Run(L"/bin/sh -c \"test -e /proc/self/fd/" + fd + L"\"", options), 0);
    ::close(inherited);
}

// Wait returns kWaitTimeout after 20 ms while sleep still runs, and GetExitCode then reports
// kStillActive. Once the child has ended, Wait with a zero limit returns at once.
TEST_F(ProcessTest, WaitTimesOutWhileTheChildRuns) {
    std::unique_ptr<CProcess> p;
    ASSERT_EQ(CProcess::Create(L"/bin/sleep 0.3", {}, p), 0u);
    EXPECT_EQ(p->Wait(20), kWaitTimeout);
    DWORD code = 0;
    ASSERT_TRUE(p->GetExitCode(code));
    EXPECT_EQ(code, kStillActive);
    EXPECT_EQ(p->Wait(kInfinite), kWaitObject0);
    ASSERT_TRUE(p->GetExitCode(code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(p->Wait(0), kWaitObject0);
}

// EnableSafeLibrarySearch removes the loader variables from this process's own environment, so a
// child started afterwards inherits neither of them, while other variables pass through.
TEST_F(ProcessTest, SafeLibrarySearchKeepsLoaderVariablesFromChildren) {
    ::setenv("LD_PRELOAD", "/tmp/planted.so", 1);
    ::setenv("LD_LIBRARY_PATH", "/tmp/planted", 1);
    ::setenv("LODESTAR_KEEP_ME", "1", 1);
    ASSERT_TRUE(EnableSafeLibrarySearch());
    EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
    EXPECT_EQ(Run(L"/bin/sh -c \"env > '" + Out("env") + L"'\""), 0);
    const std::string env = Read("env");
    EXPECT_EQ(env.find("LD_PRELOAD"), std::string::npos);
    EXPECT_EQ(env.find("LD_LIBRARY_PATH"), std::string::npos);
    EXPECT_NE(env.find("LODESTAR_KEEP_ME=1"), std::string::npos);
    ::unsetenv("LODESTAR_KEEP_ME");
}

}  // namespace
