/*
 * Tests PathHelpers, which expands $(PlinthHost.InstallDir) from a registry value and also handles
 * folder and OS placeholders. FakeRegistry answers by value name and logs each request. This shows
 * that a WOW64 OS proxy switches the read to Install Dir32, and that an unreadable value leaves
 * the placeholder in place.
 */
#include "support/placeholders/PathHelpers.h"

#include <gtest/gtest.h>

#include "tests/testing/TempRoot.h"

#include "platform/files/KnownFolders.h"
#include "tests/support/placeholders/PlaceholderFakes.h"

using Zentra::PathHelpers;
using namespace Lodestar::Testing;

namespace {

// Expand is expected to return true even when a placeholder is left unreplaced.
std::wstring Expand(PathHelpers& helpers, std::wstring text) {
    EXPECT_TRUE(helpers.Expand(text));
    return text;
}

TEST(PathHelpers, InstallDirComesFromTheRegistryAndStaysWhenUnreadable) {
    auto shell = std::make_shared<FakeShell>();
    shell->Set(FOLDERID_ProgramFiles, L"/opt");
    auto registry = std::make_shared<FakeRegistry>();
    // The OS proxy is null here, so the plain Install Dir value is read.
    PathHelpers helpers(shell, nullptr, registry);

    EXPECT_EQ(Expand(helpers, L"$(PlinthHost.InstallDir)\\courier.dll"), L"$(PlinthHost.InstallDir)\\courier.dll");
    registry->values[L"Install Dir"] = L"/opt/Veltra/Plinth";
    EXPECT_EQ(Expand(helpers, L"$(PlinthHost.InstallDir)\\courier.dll|$(FOLDERID_ProgramFiles)|$(Other)"),
              L"/opt/Veltra/Plinth\\courier.dll|/opt|$(Other)");
    EXPECT_EQ(registry->requests.back(), L"SOFTWARE\\VELTRA\\PLINTH|Install Dir");

    // A 32-bit process on a 64-bit system reads the 32-bit install folder.
    PathHelpers wow(shell, std::make_shared<Wow64OsInfo>(), registry);
    EXPECT_EQ(Expand(wow, L"$(PlinthHost.InstallDir)"), L"$(PlinthHost.InstallDir)");
    EXPECT_EQ(registry->requests.back(), L"SOFTWARE\\VELTRA\\PLINTH|Install Dir32");
    registry->values[L"Install Dir32"] = L"/opt/x86/Veltra/Plinth";
    EXPECT_EQ(Expand(wow, L"$(PlinthHost.InstallDir)"), L"/opt/x86/Veltra/Plinth");
}

TEST(PathHelpers, AnEmptyRegistryReportsTheValueMissing) {
    // TempRoot gives the registry API an empty store, so the lookup misses with 0x80000002 and
    // leaves the output unchanged.
    Lodestar::Testing::TempRoot root;  // a fresh registry, not the machine's
    Mantle::RegistryAPI registry;
    std::wstring value = L"unchanged";
    EXPECT_EQ(registry.GetLocalMachineString(L"SOFTWARE\\VELTRA\\PLINTH", L"Install Dir", value), 0x80000002u);
    EXPECT_EQ(value, L"unchanged");
    PathHelpers helpers;
    EXPECT_EQ(Expand(helpers, L"$(PlinthHost.InstallDir)|$(OS.Platform)"), L"$(PlinthHost.InstallDir)|x64");
}

}  // namespace
