// The placeholder expanders' registry reader over the real registry: $(PlinthHost.InstallDir).
#include "support/placeholders/RegistryAPI.h"

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "support/placeholders/PathHelpers.h"
#include "support/registry/RegKey.h"
#include "tests/testing/TempRoot.h"

namespace {

// Each test gets a fresh root_. TearDown runs before the fixture's members are destroyed, so idle
// hives are closed while root_ still exists.
class RegistryApiTest : public ::testing::Test {
protected:
    void TearDown() override { Lodestar::Registry::CloseIdleHives(); }
    Lodestar::Testing::TempRoot root_;
};

// One PathHelpers object expands twice. Before the key exists the placeholder is left as written;
// once "Install Dir" is stored, the second call replaces it, so an earlier miss is not remembered.
TEST_F(RegistryApiTest, ReadsTheHostInstallFolderSoThePlaceholderExpands) {
    Zentra::PathHelpers helpers;
    std::wstring text = L"$(PlinthHost.InstallDir)\\courier.dll";
    helpers.Expand(text);
    EXPECT_EQ(text, L"$(PlinthHost.InstallDir)\\courier.dll");  // nothing registered yet

    Mantle::CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"Software\\Veltra\\Plinth", nullptr, 0, KEY_ALL_ACCESS), 0);
    ASSERT_EQ(key.SetStringValue(L"Install Dir", L"/opt/Veltra/Plinth"), 0);
    helpers.Expand(text);
    EXPECT_EQ(text, L"/opt/Veltra/Plinth\\courier.dll");
}

// A 259-character string is read but a 260-character one is not. A DWORD, a REG_SZ without its
// NUL, an absent value and an absent key all give kRegistryValueMissing and leave value untouched,
// while REG_EXPAND_SZ comes back unexpanded.
TEST_F(RegistryApiTest, AnythingButAShortStringIsMissing) {
    Mantle::CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VELTRA\\PLINTH", nullptr, 0, KEY_ALL_ACCESS), 0);
    ASSERT_EQ(key.SetStringValue(L"expand", L"%X%", REG_EXPAND_SZ), 0);
    ASSERT_EQ(key.SetDWORDValue(L"dword", 1), 0);
    ASSERT_EQ(key.SetStringValue(L"long", std::wstring(260, L'x').c_str()), 0);
    ASSERT_EQ(key.SetStringValue(L"fits", std::wstring(259, L'x').c_str()), 0);
    ASSERT_EQ(RegSetValueExW(key.Handle(), L"no nul", 0, REG_SZ, reinterpret_cast<const BYTE*>("a\0b\0"), 4), 0);

    Mantle::RegistryAPI registry;
    std::wstring value = L"unchanged";
    for (const wchar_t* name : {L"dword", L"long", L"no nul", L"absent"}) {
        EXPECT_EQ(registry.GetLocalMachineString(L"SOFTWARE\\VELTRA\\PLINTH", name, value),
                  Mantle::kRegistryValueMissing);
        EXPECT_EQ(value, L"unchanged");
    }
    EXPECT_EQ(registry.GetLocalMachineString(L"SOFTWARE\\MISSING", L"fits", value), Mantle::kRegistryValueMissing);
    EXPECT_EQ(registry.GetLocalMachineString(L"SOFTWARE\\VELTRA\\PLINTH", L"expand", value), 0u);
    EXPECT_EQ(value, L"%X%");
    EXPECT_EQ(registry.GetLocalMachineString(L"SOFTWARE\\VELTRA\\PLINTH", L"fits", value), 0u);
    EXPECT_EQ(value.size(), 259u);
}

}  // namespace
