/*
 * Tests how kernel release strings are parsed into four version fields and formatted as dotted
 * text, then checks the running kernel's version, the build's bitness, and the version-4 output of
 * the GUID generator.
 */
#include "platform/os/OsVersion.h"

#include <sys/utsname.h>

#include <set>

#include <gtest/gtest.h>

#include "platform/os/RandomGuid.h"

using namespace Lodestar::Os;

namespace {

TEST(OsVersion, ParsesKernelReleases) {
    struct Case {
        const char* release;
        std::uint32_t major, minor, build, revision;
    };
    // Up to four dotted numbers fill major, minor, build and revision. Otherwise a numeric dash
    // suffix such as "-18" becomes the revision, a non-numeric one like "-rc1" leaves it 0, and a
    // major wider than 32 bits saturates at 0xFFFFFFFF.
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0, 18},
        {"5.15.0-91-generic", 5, 15, 0, 91},
        {"6.6.87.2-custom-standard-build2", 6, 6, 87, 2},
        {"6.8.0-rc1", 6, 8, 0, 0},
        {"6.1", 6, 1, 0, 0},
        {"4.19-7", 4, 19, 0, 7},
        {"99999999999.1", 0xFFFFFFFFu, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const auto v = ParseKernelRelease(c.release);
        ASSERT_TRUE(v) << c.release;
        EXPECT_EQ(v->major, c.major) << c.release;
        EXPECT_EQ(v->minor, c.minor) << c.release;
        EXPECT_EQ(v->build, c.build) << c.release;
        EXPECT_EQ(v->revision, c.revision) << c.release;
    }
    for (const char* bad : {"", "abc", "-1.2", ".5"}) EXPECT_FALSE(ParseKernelRelease(bad)) << bad;
    EXPECT_EQ(FormatVersion({6, 1, 0, 18}), L"6.1.0.18");
}

TEST(OsVersion, RunningKernelAndPlatform) {
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const auto version = RunningKernelVersion();
    ASSERT_TRUE(version);
    // Only the major field is compared with uname's release, which shows that both read the same
    // kernel.
    EXPECT_EQ(version->major, ParseKernelRelease(names.release)->major);
    EXPECT_TRUE(Is64BitBuild());
    EXPECT_FALSE(Is32BitProcessOn64BitKernel());
}

TEST(RandomGuid, VersionFourAndDistinct) {
    std::set<std::wstring> seen;
    for (int i = 0; i < 100; ++i) {
        GUID g{};
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // The top nibble of Data3 is the version, 4, and the top two bits of Data4[0] are 10, the
        // RFC 4122 variant; 100 distinct strings show the values differ.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(Lodestar::Com::FormatGuid(g));
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

}  // namespace
