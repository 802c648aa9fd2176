/*
 * Tests CFileUtility::ReadFile, which reads a file given by a Windows-style path and returns its
 * contents as wide text. Each case writes exact bytes into a temporary sandbox and compares the
 * decoded result. Bytes are read as UTF-8: a leading byte-order mark is kept, invalid sequences
 * become U+FFFD, and the text stops at the first NUL. Any failure gives empty text, and only a
 * null or empty name is also logged.
 */
#include "plugins/system/FileUtility.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/testing/ScopedEnv.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

using Zentra::Analytics::CFileUtility;
using namespace Lodestar::Testing;

namespace {

class FileUtilityTest : public LoggerTest {
protected:
    std::wstring ReadBytes(const std::string& bytes) {
        const std::string path = sandbox_.Path().string() + "/f.txt";
        {
            // trunc makes each case replace the previous file, and the inner block closes the
            // stream so the bytes are written before ReadFile opens the file.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // The narrow path is widened byte by byte, which keeps it unchanged only while it is
        // ASCII.
        return CFileUtility::ReadFile(std::wstring(path.begin(), path.end()).c_str());
    }
    std::wstring Root() const {
        const std::string root = sandbox_.Path().string();
        return std::wstring(root.begin(), root.end());
    }
    TempRoot sandbox_;
};

TEST_F(FileUtilityTest, ConvertsUtf8) {
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring text;
    };
    // The invalid-bytes literal is split so that "b" is not read as part of the \xff escape.
    const Case cases[] = {
        {"plain", "var x = 1;\r\n", L"var x = 1;\r\n"},
        {"multi-byte", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", L"gr\u00fc\u00df \u20ac \U0001F600"},
        {"byte-order mark kept", "\xef\xbb\xbfhi", L"\ufeffhi"},
        {"invalid sequences replaced",
         "a\xff"
         "b\xc3",
         L"a\ufffdb\ufffd"},
        {"cut at the first NUL", std::string("ab\0cd", 5), L"ab"},
        {"empty file", "", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadBytes(c.bytes), c.text) << c.what;
    EXPECT_TRUE(Records().empty());
}

TEST_F(FileUtilityTest, FailuresGiveEmptyText) {
    // An ordinary open failure is silent.
    EXPECT_EQ(CFileUtility::ReadFile((Root() + L"\\missing.txt").c_str()), L"");
    // Opening a directory also fails silently.
    EXPECT_EQ(CFileUtility::ReadFile(Root().c_str()), L"");  // a directory
    EXPECT_TRUE(Records().empty());

    EXPECT_EQ(CFileUtility::ReadFile(nullptr), L"");
    EXPECT_EQ(CFileUtility::ReadFile(L""), L"");
    // Both the null and the empty name are logged, hence two records.
    const auto logged = Find(L"Empty file name was passed");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, 4u);
    EXPECT_EQ(logged[0].file, "FileUtility");
    EXPECT_EQ(logged[0].function, "Zentra::Analytics::CFileUtility::ReadFile");
}

TEST_F(FileUtilityTest, WindowsStylePathsAreConverted) {
    std::filesystem::create_directories(sandbox_.Path().string() + "/a/b");
    std::ofstream(sandbox_.Path().string() + "/a/b/c.js") << "ok";
    EXPECT_EQ(CFileUtility::ReadFile((Root() + L"\\a\\b\\c.js").c_str()), L"ok");
}

}  // namespace
