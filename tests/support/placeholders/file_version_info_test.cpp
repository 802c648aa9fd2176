/*
 * Tests FileVersionInfo and SystemFileVersionInfo against PE files built in a sandbox.
 * FileVersionInfo loads one file's version resource once, accepting Windows- or POSIX-style paths.
 * It answers string queries by trying the translation entries in order until a string table for
 * one of them holds the key. SystemFileVersionInfo resolves a bare file name against the system
 * folder from the shell service. It keeps that folder only after a lookup succeeds, as the
 * FakeShell call count shows.
 */
#include "support/placeholders/FileVersionInfo.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/files/KnownFolders.h"
#include "support/placeholders/SystemFileVersionInfo.h"
#include "tests/testing/ScopedEnv.h"
#include "tests/testing/PeBuilder.h"
#include "tests/support/placeholders/PlaceholderFakes.h"
#include "tests/testing/TempRoot.h"

using Mantle::FileVersionInfo;
using Mantle::SystemFileVersionInfo;
using namespace Lodestar::Testing;

namespace {

// Widens each byte on its own, so it is only right for ASCII paths.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(FileVersionInfo, LoadsOnceAndAnswersStringsThroughTheTranslationTable) {
    TempRoot sandbox;
    std::filesystem::create_directories(sandbox.Path().string() + "/bin");
    WriteFileBytes(sandbox.Path().string() + "/bin/a.dll", BuildSamplePe(u"2.5.0.1 built by x"));
    WriteFileBytes(sandbox.Path().string() + "/bin/b.dll", BuildSamplePe(u"7.0"));

    FileVersionInfo info;
    // A query before any Load returns an empty string instead of failing.
    EXPECT_EQ(info.GetString(L"FileVersion"), L"");  // nothing loaded
    EXPECT_FALSE(info.Load(Wide(sandbox.Path().string()) + L"\\bin\\missing.dll"));
    ASSERT_TRUE(info.Load(Wide(sandbox.Path().string()) + L"\\bin\\a.dll"));  // a Windows-style path
    EXPECT_EQ(info.GetString(L"FileVersion"), L"2.5.0.1 built by x");
    // ProductVersion is 9.8 whatever string is passed to BuildSamplePe; only FileVersion takes the
    // argument.
    EXPECT_EQ(info.GetString(L"ProductVersion"), L"9.8");
    EXPECT_EQ(info.GetString(L"CompanyName"), L"");
    // A second Load on the same object returns false and keeps the first file's strings.
    EXPECT_FALSE(info.Load(Wide(sandbox.Path().string()) + L"/bin/b.dll"));  // already loaded: kept
    EXPECT_EQ(info.GetString(L"FileVersion"), L"2.5.0.1 built by x");
}

TEST(FileVersionInfo, TriesEachTranslationInOrderAndNeedsATable) {
    TempRoot sandbox;
    const std::string path = sandbox.Path().string() + "/t.dll";
    const std::vector<StringTable> tables = {{u"040704B0", {{u"FileVersion", u"de"}}},
                                             {u"040904E4", {{u"FileVersion", u"en"}, {u"Comments", u"only en"}}}};
    // The translation list names 0409/04E4 first, so its table answers even though the 0407/04B0
    // table is stored first. Comments exists only in that table.
    WriteFileBytes(path, BuildPe(BuildVersionBlock(tables, {{0x0409, 0x04E4}, {0x0407, 0x04B0}})));
    FileVersionInfo ordered;
    ASSERT_TRUE(ordered.Load(Wide(path)));
    EXPECT_EQ(ordered.GetString(L"FileVersion"), L"en");
    EXPECT_EQ(ordered.GetString(L"Comments"), L"only en");

    // No table matches the first translation, so lookup moves to the second. That table lacks
    // Comments, and the result is empty rather than taken from the other table.
    WriteFileBytes(path, BuildPe(BuildVersionBlock(tables, {{0x0411, 0x04B0}, {0x0407, 0x04B0}})));
    FileVersionInfo fallback;
    ASSERT_TRUE(fallback.Load(Wide(path)));
    EXPECT_EQ(fallback.GetString(L"FileVersion"), L"de");
    EXPECT_EQ(fallback.GetString(L"Comments"), L"");

    // With no translations, Load still succeeds, but every query returns empty.
    WriteFileBytes(path, BuildPe(BuildVersionBlock(tables, {})));
    FileVersionInfo noTable;
    ASSERT_TRUE(noTable.Load(Wide(path)));
    EXPECT_EQ(noTable.GetString(L"FileVersion"), L"");
}

TEST(SystemFileVersionInfo, LoadsFromTheSystemFolderAndCachesOnlyASuccessfulQuery) {
    TempRoot sandbox;
    std::filesystem::create_directories(sandbox.Path().string() + "/usr/lib");
    WriteFileBytes(sandbox.Path().string() + "/usr/lib/core.dll", BuildSamplePe(u"3.1"));

    // The default service resolves the system folder to the sandbox's usr/lib.
    SystemFileVersionInfo info;  // the default folder service, inside the sandbox
    ASSERT_TRUE(info.Load(L"core.dll"));
    EXPECT_EQ(info.GetString(L"FileVersion"), L"3.1");

    auto shell = std::make_shared<FakeShell>();
    SystemFileVersionInfo failing(shell);
    EXPECT_FALSE(failing.Load(L"lodestar-no-such-file.dll"));  // prefix "\": the root
    EXPECT_FALSE(failing.Load(L"core.dll"));
    EXPECT_EQ(shell->calls.size(), 2u);  // a failed query is not kept
    shell->Set(FOLDERID_System, Wide(sandbox.Path().string() + "/usr/lib"));
    // other.dll fails only because the file is missing; the folder lookup itself succeeded and is
    // kept. The next core.dll load therefore makes no new call, giving three calls in all.
    EXPECT_FALSE(failing.Load(L"other.dll"));
    EXPECT_TRUE(failing.Load(L"core.dll"));
    EXPECT_EQ(shell->calls.size(), 3u);  // kept after it succeeded
    EXPECT_TRUE(shell->calls[0].id == FOLDERID_System);
}

}  // namespace
