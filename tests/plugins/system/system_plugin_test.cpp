/*
 * Tests CSystemPlugin through Execute, resetting result_ before each call and checking the kind
 * and text it leaves there. Known folders are looked up by $(FOLDERID_...) placeholder or by GUID
 * with optional creation flags; the country comes from locale environment variables, and file
 * contents and PE version strings are read from files built in a sandbox. A failure shows both in
 * Execute's return and, for most methods, in the records LoggerTest captures. Paths given to the
 * plugin use backslashes and are mapped to the POSIX sandbox.
 */
#include "plugins/system/SystemPlugin.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/KnownFolders.h"
#include "tests/testing/ScopedEnv.h"
#include "tests/testing/PeBuilder.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

using Zentra::Analytics::CSystemPlugin;
using Zentra::Script::ScriptVariable;
using namespace Lodestar::Testing;

namespace {

// Widens byte by byte, which is correct only for ASCII text.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class SystemPluginTest : public LoggerTest {
protected:
    // Calls `name` with `args`; the result is left in result_.
    bool Call(const wchar_t* name, std::vector<ScriptVariable> args = {}) {
        // Reset so the kind seen after the call was set by this call.
        result_.Reset();
        return plugin_.Execute(name, result_, static_cast<std::uint32_t>(args.size()),
                               args.empty() ? nullptr : args.data());
    }
    std::wstring Text() const {
        // Reading text also checks that the result is a String, so an Empty result fails the test
        // here.
        EXPECT_EQ(result_.kind, Zentra::Script::String);
        return std::wstring(result_.Text());
    }

    TempRoot sandbox_;
    // The POSIX path that FOLDERID_LocalAppData maps to; the optional is dereferenced without a
    // check.
    std::string localAppData_ = *Lodestar::Files::KnownFolderPosixPath(FOLDERID_LocalAppData);
    CSystemPlugin plugin_;
    ScriptVariable result_;
};

TEST_F(SystemPluginTest, NameVersionAndPlatform) {
    ASSERT_TRUE(Call(L"GetName"));
    EXPECT_EQ(Text(), L"System Plugin");
    ASSERT_TRUE(Call(L"GetVersion"));
    EXPECT_EQ(Text(), L"3");
    ASSERT_TRUE(Call(L"GetPlatform", {ScriptVariable(7)}));  // extra arguments are ignored
    EXPECT_EQ(Text(), L"x64");
    // Method names are case-sensitive.
    EXPECT_FALSE(Call(L"getPlatform"));
}

// The placeholder is replaced by the folder's path and the rest of the text is kept, backslashes
// included. The folder must exist, so it is created first.
TEST_F(SystemPluginTest, GetKnownFolderExpandsPlaceholders) {
    std::filesystem::create_directories(localAppData_);
    ASSERT_TRUE(Call(L"GetKnownFolder", {ScriptVariable(L"$(FOLDERID_LocalAppData)\\Sub")}));
    EXPECT_EQ(Text(), Wide(localAppData_) + L"\\Sub");

    // Every failure: wrong or missing argument, nothing to expand, something left unexpanded.
    const std::vector<std::vector<ScriptVariable>> failing = {
        {},
        {ScriptVariable(5)},
        {ScriptVariable(L"$(Unknown)")},
        {ScriptVariable(L"plain text")},
        {ScriptVariable(L"$(FOLDERID_Profile)\\$(Unknown)")},
        {ScriptVariable(L"$(FOLDERID_Documents)")},  // exists nowhere in the sandbox
    };
    // The streamed argument count identifies which case failed.
    for (const auto& args : failing) EXPECT_FALSE(Call(L"GetKnownFolder", args)) << args.size();
    EXPECT_TRUE(Records().empty());  // this method checks its arguments without a diagnostic
}

TEST_F(SystemPluginTest, GetKnownFolderByGuidHonoursTheFlags) {
    // The GUID is matched regardless of case. Without flags the folder must already exist, and the
    // flags must be an Int; an unknown GUID fails even with the create flag.
    const std::wstring guid = L"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}";                      // FOLDERID_LocalAppData
    EXPECT_FALSE(Call(L"GetKnownFolder", {ScriptVariable(guid)}));                            // not there yet
    EXPECT_FALSE(Call(L"GetKnownFolder", {ScriptVariable(guid), ScriptVariable(L"32768")}));  // flags must be an Int
    ASSERT_TRUE(Call(L"GetKnownFolder", {ScriptVariable(guid), ScriptVariable(0x8000)}));     // KF_FLAG_CREATE
    EXPECT_EQ(Text(), Wide(localAppData_));
    EXPECT_TRUE(std::filesystem::is_directory(localAppData_));
    ASSERT_TRUE(Call(L"GetKnownFolder", {ScriptVariable(L"{f1b32785-6fba-4fcf-9d55-7b8e7f157091}")}));
    EXPECT_EQ(Text(), Wide(localAppData_));
    EXPECT_FALSE(
        Call(L"GetKnownFolder", {ScriptVariable(L"{00000000-0000-0000-0000-000000000001}"), ScriptVariable(0x8000)}));
}

TEST_F(SystemPluginTest, CreateGuidGivesFreshBracedUpperCaseGuids) {
    const std::wregex form(LR"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
    ASSERT_TRUE(Call(L"CreateGUID"));
    const std::wstring first = Text();
    // 38 characters: 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(first.size(), 38u);
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    ASSERT_TRUE(Call(L"CreateGUID", {ScriptVariable(1)}));
    EXPECT_NE(Text(), first);
}

TEST_F(SystemPluginTest, GetGeoReadsTheTerritoryOfTheUserLocale) {
    struct Case {
        // LC_ALL is looked at first, then LC_ADDRESS, then LANG; the first one that is set and not
        // empty decides, with no fallback. The territory is the part after "_" up to "." or "@",
        // upper-cased, so fr_ca gives CA. C, POSIX, no locale at all, or a numeric region make the
        // call fail.
        std::optional<std::string> all, address, lang;
        const wchar_t* country;  // null: the call fails
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "en_US.UTF-8", L"US"},
        {std::nullopt, "de_DE@euro", "en_US.UTF-8", L"DE"},
        {"fr_ca.UTF-8", "de_DE", "en_US", L"CA"},
        {"", "", "pt_BR", L"BR"},  // empty values do not count
        {"C", std::nullopt, "en_US.UTF-8", nullptr},
        {std::nullopt, std::nullopt, "POSIX", nullptr},
        {std::nullopt, std::nullopt, std::nullopt, nullptr},
        {std::nullopt, std::nullopt, "es_419.UTF-8", nullptr},  // a region number is no country code
    };
    for (const auto& c : cases) {
        // std::nullopt stands for an unset variable.
        ScopedEnv all("LC_ALL", c.all), address("LC_ADDRESS", c.address), lang("LANG", c.lang);
        if (c.country == nullptr) {
            EXPECT_FALSE(Call(L"GetGeo")) << c.lang.value_or("-");
        } else {
            ASSERT_TRUE(Call(L"GetGeo")) << c.country;
            EXPECT_EQ(Text(), c.country);
        }
    }
}

TEST_F(SystemPluginTest, ReadFileAlwaysSucceedsWithAString) {
    const std::string path = sandbox_.Path().string() + "/config.json";
    std::ofstream(path) << "{\"a\":1}";
    // A missing file still succeeds with an empty String; only a missing or non-String argument
    // fails, with "Incorrect parameters: N".
    ASSERT_TRUE(Call(L"ReadFile", {ScriptVariable(Wide(path))}));
    EXPECT_EQ(Text(), L"{\"a\":1}");
    ASSERT_TRUE(Call(L"ReadFile", {ScriptVariable(Wide(sandbox_.Path().string() + "/missing.json"))}));
    EXPECT_EQ(Text(), L"");

    EXPECT_FALSE(Call(L"ReadFile"));
    EXPECT_FALSE(Call(L"ReadFile", {ScriptVariable(true)}));
    const auto logged = Find(L"Incorrect parameters: ");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].text, L"Incorrect parameters: 0");
    EXPECT_EQ(logged[1].text, L"Incorrect parameters: 1");
    EXPECT_EQ(logged[1].level, 4u);
    EXPECT_EQ(logged[1].file, "SystemPlugin");
    EXPECT_EQ(logged[1].function, "Zentra::Analytics::CSystemPlugin::HandleJScriptFunc_ReadFile");
}

// BuildSamplePe writes a PE file carrying the given version text, and the path is passed in
// backslash form. A file with no version gives an empty String plus a level-2 record. A String
// whose BSTR is null also succeeds, but the result stays Empty.
TEST_F(SystemPluginTest, GetFileVersionGivesTheStoredTextOrEmpty) {
    const std::string dll = sandbox_.Path().string() + "/payload.dll";
    WriteFileBytes(dll, BuildSamplePe(u"4.2.0.7 (release)"));
    ASSERT_TRUE(Call(L"GetFileVersion", {ScriptVariable(Wide(sandbox_.Path().string()) + L"\\payload.dll")}));
    EXPECT_EQ(Text(), L"4.2.0.7 (release)");

    const std::string text = sandbox_.Path().string() + "/notes.txt";
    std::ofstream(text) << "no version here";
    ASSERT_TRUE(Call(L"GetFileVersion", {ScriptVariable(Wide(text))}));
    EXPECT_EQ(Text(), L"");  // an empty String, not Empty
    auto logged = Find(L"Could not find file version for file: " + Wide(text));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, 2u);
    EXPECT_EQ(logged[0].function, "Zentra::Analytics::CSystemPlugin::GetFileVersion");

    // A String whose BSTR is null: no file to look at, the result stays Empty.
    ScriptVariable nullPath;
    nullPath.kind = Zentra::Script::String;
    ASSERT_TRUE(Call(L"GetFileVersion", {nullPath}));
    EXPECT_EQ(result_.kind, Zentra::Script::Empty);
    logged = Find(L"Provided file path is empty or null");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, 2u);

    // A non-String argument fails Execute itself.
    EXPECT_FALSE(Call(L"GetFileVersion", {ScriptVariable(3)}));
    logged = Find(L"Incorrect parameters: 1");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].function, "Zentra::Analytics::CSystemPlugin::HandleJScriptFunc_GetFileVersion");
}

}  // namespace
