// CLogging: lines, filter, rotation, settings from the two configuration files, switching itself
// off, and many writers (threads and another process) sharing one file.
#include "support/logbackends/FileLogging.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "platform/text/Utf.h"
#include "support/logbackends/ObfuscatedIniReader.h"
#include "tests/testing/TempRoot.h"

using namespace ETWLogging;
namespace fs = std::filesystem;

namespace {

// The paths mirror where CLogging keeps its files inside the TempRoot: the VXLOGS root, then the
// group "grp", then a folder named after the test binary.
class FileLoggingTest : public ::testing::Test {
protected:
    fs::path LogRoot() const { return root_.Path() / "var/lib/Veltra/VXLOGS"; }
    fs::path Folder() const { return LogRoot() / "grp" / "logbackends_test"; }
    fs::path File(int index) const {
        char name[64];
        // Indexes are padded to three digits, so File(2) is logbackends_test002.log.
        std::snprintf(name, sizeof name, "logbackends_test%03d.log", index);
        return Folder() / name;
    }
    // Uses group "grp" and no host. A failed Initialize is only an EXPECT.
    std::unique_ptr<CLogging> Make() {
        auto log = std::make_unique<CLogging>();
        EXPECT_EQ(log->Initialize(std::wstring(L"grp"), nullptr, std::nullopt), 0u);
        return log;
    }
    // The file's text after its byte-order mark (which must be there).
    std::wstring Text(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // FF FE is the UTF-16LE byte-order mark. A missing mark fails the test, but the rest is
        // still decoded.
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << p;
        // A file shorter than two bytes decodes as empty instead of making substr throw.
        return Lodestar::Text::Utf16LeBytesToWide(bytes.size() >= 2 ? bytes.substr(2) : "");
    }
    void WriteConfig(const fs::path& p, const std::wstring& text) const {
        fs::create_directories(p.parent_path());
        Mantle::CObfuscatedIniReader ini(p.wstring());
        ini.FromText(text);
        ASSERT_TRUE(ini.Save());
    }
    // Returns std::nullopt when the key is missing. A failed Load is only an EXPECT.
    std::optional<long long> ConfigValue(const fs::path& p, const wchar_t* key) const {
        Mantle::CObfuscatedIniReader ini(p.wstring());
        EXPECT_TRUE(ini.Load());
        return ini.ReadInteger(L"Config", key);
    }

    Lodestar::Testing::TempRoot root_;
};

TEST_F(FileLoggingTest, DefaultLineAndFilter) {
    auto log = Make();
    // The path uses backslashes on every host platform.
    EXPECT_TRUE(log->LogFilePath(2).ends_with(L"\\VXLOGS\\grp\\logbackends_test\\logbackends_test002.log"));
    // With the default settings, only levels 3 to 6 pass.
    for (std::uint32_t level = 1; level <= 6; ++level) EXPECT_EQ(log->IsEnabled(level), level >= 3) << level;
    ASSERT_EQ(log->Write("File", "Ns::F", 10, 3, L"hello \u00e9"), 0u);
    ASSERT_EQ(log->Write("File", "Ns::F", 10, 4, L"ends in newline\n"), 0u);
    // Level 7 has no name to print, so the write is refused with 87, as is the empty message
    // below.
    EXPECT_EQ(log->Write("File", "Ns::F", 10, 7, L"no name"), 87u);
    EXPECT_EQ(log->Write("File", "Ns::F", 10, 4, L""), 87u);
    const std::wstring text = Text(File(0));
    // The whole file must be exactly two lines: a 12-hour time stamp, the level name in
    // parentheses, the application cut to 15 characters, then the message. A message that already
    // ends in "\n" keeps that ending and gets no "\r\n".
    const std::wregex line(
        LR"(\d\d/\d\d/\d{4} (0[1-9]|1[0-2]):\d\d:\d\d (AM|PM)\$ -- \(Information\)\$ \[logbackends_tes\]\$ hello \u00e9\r\n)"
        LR"(.* -- \(Error\)\$ \[logbackends_tes\]\$ ends in newline\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << Lodestar::Text::WideToUtf8(text);
}

TEST_F(FileLoggingTest, RotatesToTheNextFileAndWrapsAround) {
    // With MaxEntries=3 and LastLogIdx=2, the file after 2 is (2 + 1) mod 3 = 0.
    WriteConfig(Folder() / "log.ini", L"[Config]\nMaxEntries=3\nLastLogIdx=2\n");
    // 0x40000 bytes is the default maximum of 262144 (see the MaxSize check in the next test), so
    // file 2 counts as full.
    std::ofstream(File(2), std::ios::binary) << std::string(0x40000, 'x');  // full
    std::ofstream(File(0), std::ios::binary) << "\xFF\xFEold";
    auto log = Make();
    ASSERT_EQ(log->Write("F", "f", 1, 3, L"after rotation"), 0u);
    const std::wstring text = Text(File(0));
    // Rotating into file 0 recreates the file instead of appending to its old content.
    EXPECT_EQ(text.find(L"old"), std::wstring::npos);  // created anew
    EXPECT_NE(text.find(L"after rotation"), std::wstring::npos);
    EXPECT_EQ(ConfigValue(Folder() / "log.ini", L"LastLogIdx"), 0);

    // File 0 is now far below the limit, so no rotation happens.
    ASSERT_EQ(log->Write("F", "f", 1, 3, L"appended"), 0u);  // file 0 is small: appended
    EXPECT_NE(Text(File(0)).find(L"after rotation"), std::wstring::npos);

    // The file changes under a running back end. The next Write rereads it, finds index 9 outside
    // 0..2, and starts again at file 0, truncating it.
    WriteConfig(Folder() / "log.ini", L"[Config]\nMaxEntries=3\nLastLogIdx=9\n");  // out of range
    ASSERT_EQ(log->Write("F", "f", 1, 3, L"restart"), 0u);
    EXPECT_EQ(Text(File(0)).find(L"appended"), std::wstring::npos);
    EXPECT_EQ(ConfigValue(Folder() / "log.ini", L"LastLogIdx"), 0);
}

// An out-of-range value is rewritten with the default in the file that held it. The folder's file
// is read first and the global file one level up is consulted as well. Valid values in either file
// are used and left alone.
TEST_F(FileLoggingTest, InvalidSettingsAreReplacedAndTheGlobalFileConsulted) {
    WriteConfig(Folder() / "log.ini", L"[Config]\nMaxSize=100\nOptions=0x3C\n");
    WriteConfig(LogRoot() / "log.ini", L"[Config]\nMaxSize=0x80000\nSeverity=9\nMaxEntries=5\n");
    auto log = Make();
    EXPECT_EQ(log->MaxSize(), 0x80000u);
    // MaxSize=100 is replaced by 262144 in the folder's file, yet the effective size is the global
    // 0x80000.
    EXPECT_EQ(ConfigValue(Folder() / "log.ini", L"MaxSize"), 262144);
    // Severity=9 from the global file is out of range, so the effective severity is 3 and the
    // global file is rewritten to 3.
    EXPECT_EQ(log->Severity(), 3u);
    EXPECT_EQ(ConfigValue(LogRoot() / "log.ini", L"Severity"), 3);
    EXPECT_EQ(log->MaxEntries(), 5u);
    EXPECT_EQ(log->Options(), 0x3Cu);
    EXPECT_EQ(ConfigValue(LogRoot() / "log.ini", L"MaxEntries"), 5);  // valid values stay

    WriteConfig(LogRoot() / "log.ini", L"[Config]\nSeverity=1\n");
    EXPECT_EQ(Make()->Severity(), 1u);
}

TEST_F(FileLoggingTest, SwitchesItselfOffWhenTheFolderCannotBeMade) {
    fs::create_directories(LogRoot());
    // A plain file named "grp" blocks creating the group folder.
    std::ofstream(LogRoot() / "grp") << "a file where the folder should be";
    // Initialize still succeeds; the failure only shows at the first Write.
    auto log = Make();
    EXPECT_EQ(log->Write("F", "f", 1, 4, L"lost"), 87u);
    // After the failed write the back end is switched off: no level passes, and the severity reads
    // kSwitchedOffSeverity.
    EXPECT_FALSE(log->IsEnabled(6));
    EXPECT_EQ(log->Severity(), kSwitchedOffSeverity);
    // Make has already initialized this back end, so this second Initialize returns 20001.
    EXPECT_EQ(Make()->Initialize(std::wstring(L"grp"), nullptr, std::nullopt), 20001u);
    CLogging emptyGroup;
    EXPECT_EQ(emptyGroup.Initialize(std::wstring(), nullptr, std::nullopt), 87u);
}

TEST_F(FileLoggingTest, ThreadsAndProcessesShareTheFileWithoutTornLines) {
    constexpr int kLines = 150;
    Make()->Write("F", "f", 1, 3, L"first");  // the file exists before the writers race
    // The child runs its own CLogging on the same file, so sharing is tested between processes as
    // well as between threads.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CLogging log;
        int failures = log.Initialize(std::wstring(L"grp"), nullptr, std::nullopt) != 0;
        for (int i = 0; i < kLines; ++i) failures += log.Write("F", "f", 1, 3, L"from the child process") != 0;
        // _exit skips gtest's and the static objects' teardown in the child. The exit status tells
        // the parent whether every write returned 0.
        _exit(failures == 0 ? 0 : 1);
    }
    auto log = Make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kLines; ++i) EXPECT_EQ(log->Write("F", "f", 1, 3, L"from a thread"), 0u);
        });
    for (auto& t : threads) t.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::wstring text = Text(File(0));
    // Every line must be whole: one of the three messages, ending in "\r" just before the "\n"
    // that the loop splits on.
    const std::wregex line(
        LR"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [AP]M\$ -- \(Information\)\$ \[logbackends_tes\]\$ (first|from a thread|from the child process)\r)");
    std::size_t count = 0, start = 0;
    for (std::size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1, ++count)
        ASSERT_TRUE(std::regex_match(text.substr(start, end - start), line)) << count;
    // The text must end right after a newline, leaving no partial line at the end.
    EXPECT_EQ(start, text.size());
    // One "first" line, then 150 lines from each of the three threads and from the child: 1 + 4 ×
    // 150 = 601.
    EXPECT_EQ(count, 1u + 4u * kLines);
}

}  // namespace
