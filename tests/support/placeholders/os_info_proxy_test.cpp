/*
 * Tests OSInfoProxy, which turns the product version string from WinOSVersionAPI into raw version
 * fields, a version kind, a platform kind and a service pack. FakeOsVersion supplies the string
 * and answers VerifyVersionInfo probes, so each case fixes the family and service pack the proxy
 * discovers. The proxy caches only a successful result. A failure writes default outputs and is
 * recomputed on the next query, and concurrent first queries share one computation.
 */
#include "support/placeholders/OSInfoProxy.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/OsVersion.h"
#include "tests/support/placeholders/PlaceholderFakes.h"

using Mantle::OSInfoProxy;
using namespace Lodestar::Testing;

namespace {

TEST(OSInfoProxy, ClassifiesByTheVersionTable) {
    struct Case {
        const wchar_t* version;
        std::uint32_t platformId;
        std::uint16_t servicePack;
        std::uint32_t minor9x;
        int versionKind, platformKind;
        std::uint16_t expectedServicePack;
    };
    // Each row gives the version string, the fake's platform id, service pack and 9x minor, then
    // the expected version kind, platform kind and service pack, exactly as the proxy numbers
    // them.
    const Case cases[] = {
        {L"4.0.1381", 2, 0, 0, 3, 0, 0},
        {L"5.0.2195.0", 2, 4, 0, 4, 0, 4},
        {L"5.1.2600", 2, 3, 0, 6, 1, 3},
        {L"5.2.3790", 2, 4, 0, 6, 1, 0},  // probed from 3 down: 4 is never asked for
        {L"6.0.6002", 2, 2, 0, 7, 1, 2},
        {L"6.1.7601.17514", 2, 1, 0, 8, 1, 1},
        {L"6.2.9200", 2, 0, 0, 9, 1, 0},
        {L"6.3.9600", 2, 0, 0, 10, 1, 0},
        {L"10.0.19045.3803", 2, 0, 0, 11, 1, 0},
        {L"4.10.2222", 1, 0, 10, 2, 0, 0},  // the 9x family
        {L"4.0.950", 1, 0, 0, 1, 0, 0},
        {L"4.90.3000", 1, 0, 90, 5, 0, 0},
    };
    for (const auto& c : cases) {
        OSInfoProxy os(std::make_shared<FakeOsVersion>(c.version, c.platformId, c.servicePack, c.minor9x));
        int versionKind = -1, platformKind = -1;
        ASSERT_TRUE(os.GetVersionAndPlatformKind(versionKind, platformKind)) << c.version;
        EXPECT_EQ(versionKind, c.versionKind) << c.version;
        EXPECT_EQ(platformKind, c.platformKind) << c.version;
        // sp starts at 99, so a row expecting 0 proves that GetVersion wrote it.
        std::uint16_t major = 0, minor = 0, sp = 99;
        ASSERT_TRUE(os.GetVersion(major, minor, sp)) << c.version;
        EXPECT_EQ(sp, c.expectedServicePack) << c.version;
    }
}

TEST(OSInfoProxy, RawVersionFieldsAndUnclassifiableVersions) {
    // Only the first four of the five fields are read. Major 11 is beyond the classified versions,
    // giving kind 12 with platform kind 1.
    OSInfoProxy os(std::make_shared<FakeOsVersion>(L"11.2.33.44.55"));
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(os.GetRawVersion(a, b, c, d));
    EXPECT_EQ(std::vector<std::uint32_t>({a, b, c, d}), std::vector<std::uint32_t>({11, 2, 33, 44}));
    EXPECT_EQ(os.GetVersionKind(), 12);
    EXPECT_EQ(os.GetPlatformKind(), 1);
    std::uint16_t major, minor, sp;
    EXPECT_FALSE(os.GetVersion(major, minor, sp));  // kind 12 has no classified version

    // Missing build and revision fields read as 0.
    OSInfoProxy shortVersion(std::make_shared<FakeOsVersion>(L"6.1"));
    ASSERT_TRUE(shortVersion.GetRawVersion(a, b, c, d));
    EXPECT_EQ(std::vector<std::uint32_t>({a, b, c, d}), std::vector<std::uint32_t>({6, 1, 0, 0}));
    // Neither family confirmed: the computation fails.
    OSInfoProxy unknownFamily(std::make_shared<FakeOsVersion>(L"6.1", 7));
    // Platform id 7 matches neither family probe, so platform kind keeps its default of 2 and IsNT
    // is false.
    EXPECT_EQ(unknownFamily.GetPlatformKind(), 2);
    EXPECT_FALSE(unknownFamily.IsNT());
}

TEST(OSInfoProxy, FailureLeavesDefaultsAndIsRetried) {
    auto api = std::make_shared<FakeOsVersion>(L"not a version");
    OSInfoProxy os(api);
    int versionKind = -1, platformKind = -1;
    // An unparsable string fails the query but still writes defaults: version kind 0 and platform
    // kind 2.
    EXPECT_FALSE(os.GetVersionAndPlatformKind(versionKind, platformKind));
    EXPECT_EQ(versionKind, 0);
    EXPECT_EQ(platformKind, 2);
    EXPECT_EQ(os.GetVersionKind(), 0);
    std::uint32_t a, b, c, d;
    EXPECT_FALSE(os.GetRawVersion(a, b, c, d));
    const int readsAfterFailures = api->versionReads;
    EXPECT_EQ(readsAfterFailures, 3);  // each of the three failed queries computed again

    // Once the string parses, the first query computes and succeeds, and the second is answered
    // from the cache.
    api->SetVersion(L"10.0.1");
    EXPECT_EQ(os.GetPlatformKind(), 1);
    EXPECT_EQ(os.GetVersionKind(), 11);
    EXPECT_EQ(api->versionReads, readsAfterFailures + 1);  // computed once, then kept
}

TEST(OSInfoProxy, ConcurrentFirstQueriesComputeOnce) {
    auto api = std::make_shared<FakeOsVersion>(L"10.0.22631");
    OSInfoProxy os(api);
    std::vector<std::thread> threads;
    std::atomic<int> x64{0};
    // Eight threads race on an uncached proxy. All see platform kind 1, and the fake's counter
    // shows a single read.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (os.GetPlatformKind() == 1) ++x64;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(x64, 8);
    EXPECT_EQ(api->versionReads, 1);
}

TEST(OSInfoProxy, LinuxDefaultsClassifyAsX64WithTheKernelAsRawVersion) {
    // With default services, the running kernel version serves as the product version. The raw
    // major and minor therefore equal the kernel's, and it classifies as kind 11, platform 1.
    OSInfoProxy os;
    EXPECT_EQ(os.GetPlatformKind(), 1);
    EXPECT_EQ(os.GetVersionKind(), 11);
    EXPECT_TRUE(os.IsNT());
    EXPECT_FALSE(os.IsWow64());
    std::uint32_t a, b, c, d;
    ASSERT_TRUE(os.GetRawVersion(a, b, c, d));
    const auto kernel = Lodestar::Os::RunningKernelVersion();
    ASSERT_TRUE(kernel);
    EXPECT_EQ(a, kernel->major);
    EXPECT_EQ(b, kernel->minor);
    EXPECT_EQ(Mantle::WinOSVersionAPI().GetSystemProductVersion(), Lodestar::Os::FormatVersion(*kernel));
}

}  // namespace
