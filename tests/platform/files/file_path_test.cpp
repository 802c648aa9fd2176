/*
 * Checks the path helpers: ToPosixPath turns a wide path into UTF-8 with every backslash made a
 * slash, SplitPath breaks a path into drive, directory, name and extension, and
 * CurrentExecutablePath reports the running test binary.
 */
#include "platform/files/FilePath.h"

#include <gtest/gtest.h>

using namespace Lodestar::Files;

namespace {

TEST(FilePath, BackslashesBecomeSlashesAndTextBecomesUtf8) {
    EXPECT_EQ(ToPosixPath(L"/opt/common\\Veltra\\Trellis\\tl_bootstrap.js"),
              "/opt/common/Veltra/Trellis/tl_bootstrap.js");
    // Each backslash becomes one slash; repeated separators and a trailing slash are kept, not
    // collapsed.
    EXPECT_EQ(ToPosixPath(L"a\\\\b/"), "a//b/");
    // The wide character is written as its two UTF-8 bytes.
    EXPECT_EQ(ToPosixPath(L"/tmp/caf\u00e9\\x"), "/tmp/caf\xc3\xa9/x");
    EXPECT_EQ(ToPosixPath(L""), "");
}

TEST(FilePath, SplitsIntoDirectoryNameAndExtension) {
    struct Case {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* name;
        const wchar_t* extension;
    };
    // The extension starts at the last dot of the final component only, so dots in a directory are
    // ignored and "c.tar.gz" gives name "c.tar"; backslashes also separate components, and a
    // trailing separator leaves name and extension empty.
    const Case cases[] = {
        {L"/usr/bin/host.exe", L"/usr/bin/", L"host", L".exe"},
        {L"/usr/bin/lodestar-host", L"/usr/bin/", L"lodestar-host", L""},
        {L"/a.b/c.tar.gz", L"/a.b/", L"c.tar", L".gz"},
        {L"C:\\Program Files\\x.dll", L"C:\\Program Files\\", L"x", L".dll"},
        {L"plain", L"", L"plain", L""},
        {L"/dir/", L"/dir/", L"", L""},
    };
    for (const auto& c : cases) {
        const PathParts parts = SplitPath(c.path);
        // No case yields a drive, not even the one starting "C:".
        EXPECT_EQ(parts.drive, L"") << c.path;
        EXPECT_EQ(parts.directory, c.directory) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
        EXPECT_EQ(parts.extension, c.extension) << c.path;
    }
}

TEST(FilePath, ExecutablePathIsThisTestProgram) {
    const auto path = CurrentExecutablePath();
    ASSERT_TRUE(path);
    const PathParts parts = SplitPath(*path);
    // The name has no extension, and the directory is absolute with its trailing slash kept.
    EXPECT_EQ(parts.name, L"platform_test");
    EXPECT_EQ(parts.directory.front(), L'/');
    EXPECT_EQ(parts.directory.back(), L'/');
}

}  // namespace
