// The "registry" plugin called through Execute as the script calls it, on a real registry in a
// temporary root.
#include "plugins/registry/RegistryPlugin.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

using Zentra::Analytics::CRegistryPlugin;
using namespace Zentra::Script;

namespace {

using Args = std::vector<ScriptVariable>;

// root_ gives each test its own temporary registry. Methods that run but fail report false in a
// Bool result while Execute still returns true; only argument errors and failed queries make
// Execute itself return false.
class RegistryPluginTest : public Lodestar::Testing::LoggerTest {
protected:
    // The plugin is released first so the keys it holds are closed before CloseIdleHives runs; the
    // base TearDown runs last.
    void TearDown() override {
        plugin_.reset();
        Lodestar::Registry::CloseIdleHives();
        LoggerTest::TearDown();
    }
    bool Call(const wchar_t* name, ScriptVariable& result, const Args& args) {
        return plugin_->Execute(name, result, static_cast<std::uint32_t>(args.size()), args.data());
    }
    // A method that must succeed, returning its Bool result.
    bool Ok(const wchar_t* name, const Args& args) {
        ScriptVariable result;
        EXPECT_TRUE(Call(name, result, args));
        EXPECT_EQ(result.kind, Bool);
        return result.kind == Bool && result.boolVal;
    }
    // Writes a raw value with the registry functions.
    void Store(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type, const std::string& bytes,
               REGSAM view = 0) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr), 0);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  0);
        RegCloseKey(key);
    }
    // Builds REG_SZ data: the text plus its terminating NUL as UTF-16LE, so L"hklm" becomes 10
    // bytes.
    static std::string Sz(const std::wstring& text) { return Lodestar::Text::WideToUtf16LeBytes(text + L'\0'); }

    Lodestar::Testing::TempRoot root_;
    std::shared_ptr<CRegistryPlugin> plugin_ = std::make_shared<CRegistryPlugin>();
};

// The false and true flags give two distinct key objects, and the one for true has the derived key
// type checked below.
TEST_F(RegistryPluginTest, NameVersionAndBothKeyObjects) {
    ScriptVariable result;
    ASSERT_TRUE(Call(L"GetName", result, {}));
    EXPECT_EQ(result.Text(), L"Registry Plugin");
    ASSERT_TRUE(Call(L"GetVersion", result, {}));
    EXPECT_EQ(result.Text(), L"1");
    EXPECT_NE(plugin_->GetKey(false), plugin_->GetKey(true));
    EXPECT_NE(std::dynamic_pointer_cast<Mantle::CObfuscatedRegKey>(plugin_->GetKey(true)), nullptr);
}

TEST_F(RegistryPluginTest, PathsAreSplitAtTheFirstRootNameFound) {
    Store(HKEY_LOCAL_MACHINE, L"SOFTWARE\\X", L"v", REG_SZ, Sz(L"hklm"));
    Store(HKEY_CURRENT_USER, L"X", L"v", REG_SZ, Sz(L"hkcu"));
    Store(HKEY_LOCAL_MACHINE, L"", L"v", REG_SZ, Sz(L"root"));
    // The root name (HKLM, HKCU) is searched for anywhere in the path. Any text before it is
    // ignored, and one character after it is skipped whatever that character is. In
    // "SOFTWARE\\HKCU\\X" the name starts at index 9, so X is opened under HKEY_CURRENT_USER. A
    // bare "HKLM" opens the root where the empty-path value was stored.
    const struct {
        const wchar_t* path;
        bool opened;
        const wchar_t* value;
    } cases[] = {
        {L"HKLM\\SOFTWARE\\X", true, L"hklm"},
        {L"HKLM", true, L"root"},                // the root itself
        {L"SOFTWARE\\HKCU\\X", true, L"hkcu"},   // split where the root name occurs
        {L"HKCU/X", true, L"hkcu"},              // the separator is not looked at
        {L"hklm\\SOFTWARE\\X", false, nullptr},  // names are case-sensitive
        {L"SOFTWARE\\X", false, nullptr},
        {L"HKLM\\SOFTWARE\\Missing", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(c.path));
        // OpenReg's Bool says whether the key opened; values are queried only for the cases that
        // opened.
        EXPECT_EQ(Ok(L"OpenReg", {c.path}), c.opened);
        if (!c.value) continue;
        ScriptVariable result;
        ASSERT_TRUE(Call(L"QueryValue", result, {L"v"}));
        EXPECT_EQ(result.Text(), c.value);
    }
    // After failed opens the last key opened is still current.
    ScriptVariable result;
    ASSERT_TRUE(Call(L"QueryValue", result, {L"v"}));
    // HKCU/X was the last open that succeeded.
    EXPECT_EQ(result.Text(), L"hkcu");
}

TEST_F(RegistryPluginTest, ValuesOfEachKindRoundTripInClearAndObfuscated) {
    // CreateReg creates the key if needed and opens it for writing, unlike the read-only OpenReg
    // below.
    ASSERT_TRUE(Ok(L"CreateReg", {L"HKCU\\Software\\Veltra\\Trellis"}));
    // The flag is SetValue's third argument and QueryValue's second; the value must be read with
    // the flag it was written with. A String comes back as a String and an Int as an Int, while a
    // Bool is stored as a DWORD and comes back as an Int.
    for (const bool obfuscated : {false, true}) {
        SCOPED_TRACE(obfuscated);
        EXPECT_TRUE(Ok(L"SetValue", {L"text", L"h\u00e9llo", obfuscated}));
        EXPECT_TRUE(Ok(L"SetValue", {L"number", -5, obfuscated}));
        EXPECT_TRUE(Ok(L"SetValue", {L"flag", true, obfuscated}));
        ScriptVariable result;
        ASSERT_TRUE(Call(L"QueryValue", result, {L"text", obfuscated}));
        EXPECT_EQ(result.kind, String);
        EXPECT_EQ(result.Text(), L"h\u00e9llo");
        ASSERT_TRUE(Call(L"QueryValue", result, {L"number", obfuscated}));
        EXPECT_EQ(result.kind, Int);
        EXPECT_EQ(result.intVal, -5);
        ASSERT_TRUE(Call(L"QueryValue", result, {L"flag", obfuscated}));
        EXPECT_EQ(result.intVal, 1);  // Bool true is stored as REG_DWORD 1
    }
    // The obfuscated copy is a REG_BINARY the plain key cannot read as text; the plain one is clear.
    DWORD type = 0;
    ULONG size = 0;
    ASSERT_EQ(plugin_->GetKey(false)->QueryValue(L"text", &type, nullptr, &size), 0);
    // The plain and flagged writes share one value name, so each overwrites the other; the flagged
    // form is stored as REG_BINARY.
    EXPECT_EQ(type, REG_BINARY);  // the obfuscated write came last
    EXPECT_TRUE(Ok(L"SetValue", {L"text", L"clear"}));
    ASSERT_EQ(plugin_->GetKey(false)->QueryValue(L"text", &type, nullptr, &size), 0);
    EXPECT_EQ(type, REG_SZ);
    ScriptVariable result;
    EXPECT_FALSE(Call(L"QueryValue", result, {L"text", true}));  // not an obfuscated blob
    EXPECT_EQ(result.kind, Empty);
    EXPECT_FALSE(Ok(L"SetValue", {L"name only"}));  // nothing to write
    // An Empty value also cannot be written; the Bool result is false.
    EXPECT_FALSE(Ok(L"SetValue", {L"empty", ScriptVariable()}));
}

TEST_F(RegistryPluginTest, QueryValueReturnsDwordsAsIntsAndRefusesOtherTypes) {
    // Four 0xFF bytes as a DWORD come back as the signed Int -1.
    Store(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Types", L"max", REG_DWORD, std::string(4, '\xff'));
    Store(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Types", L"expand", REG_EXPAND_SZ, Sz(L"%PATH%"));
    Store(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Types", L"multi", REG_MULTI_SZ, Sz(L"a") + std::string(2, '\0'));
    Store(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Types", L"binary", REG_BINARY, "\1\2");
    Store(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Types", L"qword", REG_QWORD, std::string(8, '\1'));
    // These four bytes are "ab" in UTF-16LE with no terminating NUL, which QueryValue refuses.
    Store(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Types", L"no nul", REG_SZ, std::string("a\0b\0", 4));
    ASSERT_TRUE(Ok(L"OpenReg", {L"HKLM\\SOFTWARE\\Types"}));

    ScriptVariable result;
    ASSERT_TRUE(Call(L"QueryValue", result, {L"max"}));
    EXPECT_EQ(result.kind, Int);
    EXPECT_EQ(result.intVal, -1);
    ASSERT_TRUE(Call(L"QueryValue", result, {L"expand"}));
    EXPECT_EQ(result.Text(), L"%PATH%");  // not expanded

    const struct {
        const wchar_t* name;
        const wchar_t* status;
    } failures[] = {
        {L"multi", L"QueryValue returned d"},   {L"binary", L"QueryValue returned 32"},
        {L"qword", L"QueryValue returned 32"},  {L"no nul", L"QueryValue returned d"},
        {L"missing", L"QueryValue returned 2"},
    };
    for (const auto& f : failures) {
        ClearRecords();
        // Unlike SetValue, a failed QueryValue makes Execute return false and leaves the result
        // Empty, and it logs the registry status after "QueryValue returned".
        EXPECT_FALSE(Call(L"QueryValue", result, {f.name})) << Lodestar::Text::WideToUtf8(f.name);
        EXPECT_EQ(result.kind, Empty);
        EXPECT_EQ(Find(f.status).size(), 1u) << Lodestar::Text::WideToUtf8(f.name);
    }
    // Opened for reading only: writes are refused by the registry.
    EXPECT_FALSE(Ok(L"SetValue", {L"max", 1}));
}

// Plain OpenReg reads the 64-bit view, the same as OpenReg64, and OpenReg32 reads the 32-bit one.
// A key created through CreateReg32 cannot be found by OpenReg64 at SOFTWARE\New, but it can be
// found at SOFTWARE\WOW6432Node\New.
TEST_F(RegistryPluginTest, TheViewSuffixesChooseTheRegistryView) {
    Store(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra", L"bits", REG_SZ, Sz(L"32"), KEY_WOW64_32KEY);
    Store(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra", L"bits", REG_SZ, Sz(L"64"), KEY_WOW64_64KEY);
    const struct {
        const wchar_t* method;
        const wchar_t* expected;
    } cases[] = {{L"OpenReg", L"64"}, {L"OpenReg64", L"64"}, {L"OpenReg32", L"32"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Ok(c.method, {L"HKLM\\SOFTWARE\\Veltra"}));
        ScriptVariable result;
        ASSERT_TRUE(Call(L"QueryValue", result, {L"bits"}));
        EXPECT_EQ(result.Text(), c.expected) << Lodestar::Text::WideToUtf8(c.method);
    }
    ASSERT_TRUE(Ok(L"CreateReg32", {L"HKLM\\SOFTWARE\\New"}));
    EXPECT_TRUE(Ok(L"SetValue", {L"v", 1}));
    EXPECT_FALSE(Ok(L"OpenReg64", {L"HKLM\\SOFTWARE\\New"}));
    EXPECT_TRUE(Ok(L"OpenReg", {L"HKLM\\SOFTWARE\\WOW6432Node\\New"}));
}

TEST_F(RegistryPluginTest, WrongArgumentsFailTheCallWithTheirDiagnostics) {
    const struct {
        const wchar_t* method;
        Args args;
        const wchar_t* text;
        const char* function;
    } cases[] = {
        {L"OpenReg",
         {},
         L"Incorrect number of parameters: 0",
         "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_OpenReg"},
        {L"CreateReg64",
         {1},
         L"Incorrect number of parameters: 1",
         "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_CreateReg"},
        {L"QueryValue",
         {true},
         L"Incorrect number of parameters: 1",
         "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_QueryValue"},
        {L"QueryValue",
         {L"x", 1},
         L"Incorrect number of parameters: 2",  // the flag must be a Bool
         "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_QueryValue"},
        {L"SetValue", {}, L"Incorrect parameters", "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_SetValue"},
        {L"SetValue",
         {L"x", 1, L"yes"},
         L"Incorrect parameters",
         "Zentra::Analytics::CRegistryPlugin::HandleJScriptFunc_SetValue"},
    };
    for (const auto& c : cases) {
        ClearRecords();
        ScriptVariable result;
        EXPECT_FALSE(Call(c.method, result, c.args)) << Lodestar::Text::WideToUtf8(c.method);
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u) << Lodestar::Text::WideToUtf8(c.method);
        EXPECT_EQ(records[0].level, 4u);
        EXPECT_EQ(records[0].file, "RegistryPlugin");
        EXPECT_EQ(records[0].function, c.function);
        EXPECT_EQ(records[0].text, c.text);
    }
    // Before any open the value calls act on no key.
    ClearRecords();
    ScriptVariable result;
    EXPECT_FALSE(Call(L"QueryValue", result, {L"x"}));
    EXPECT_EQ(Find(L"QueryValue returned 6").size(), 1u);
    EXPECT_FALSE(Ok(L"SetValue", {L"x", 1}));
}

}  // namespace
