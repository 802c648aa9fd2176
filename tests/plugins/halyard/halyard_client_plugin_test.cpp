// The "halyardClient" plugin calling the platform stand-in registered in HKCR, through the script's
// entry point Execute, as the script reaches it.
#include "plugins/halyard/HalyardClientPlugin.h"

#include <regex>

#include <gtest/gtest.h>

#include "support/logging/LogLevel.h"
#include "tests/outside/halyard/HalyardFixture.h"

using namespace Zentra::Analytics;
using Zentra::Script::ScriptVariable;

namespace {

// Fixture on HalyardTest, whose WriteConfig, EventLines, Records, Find, ClearRecords, Folder and
// root_ the tests use unqualified. Every call goes through Execute with a method name and an
// argument array, so the name dispatch and the argument checks are tested together with the
// handlers.
class HalyardClientPluginTest : public Lodestar::Testing::HalyardTest {
protected:
    // Calls `method` with string arguments; the result kind and text land in result_.
    bool Call(const wchar_t* method, std::vector<ScriptVariable> args) {
        // Resetting before each call means any kind or text seen afterwards was left by this call
        // and not by an earlier one; the failure cases rely on this when they expect Empty.
        result_ = ScriptVariable();
        // The vector is taken by value so braced lists of wide strings convert to ScriptVariables;
        // its buffer lives until Execute returns, and the count is narrowed to the 32-bit width
        // Execute takes.
        return plugin_.Execute(method, result_, static_cast<std::uint32_t>(args.size()), args.data());
    }
    // Copying into a wstring makes EXPECT_EQ compare the characters rather than two pointers.
    std::wstring Text() const { return std::wstring(result_.Text()); }

    CHalyardClientPlugin plugin_;
    ScriptVariable result_;
};

// The client ID must be a braced, upper-case, version-4 GUID: the third group starts with 4 and
// the fourth with 8, 9, A or B. The same app ID gets the same ID again, and a different app ID
// gets a different one.
TEST_F(HalyardClientPluginTest, AnswersClientIdsPolicyItemsAndCachedDataAndReportsEvents) {
    ASSERT_TRUE(Call(L"GetClientID", {L"app-1"}));
    ASSERT_EQ(result_.kind, Zentra::Script::String);
    const std::wstring id = Text();
    EXPECT_TRUE(
        std::regex_match(Lodestar::Text::WideToUtf8(id),
                         std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
        << Lodestar::Text::WideToUtf8(id);
    ASSERT_TRUE(Call(L"GetClientID", {L"app-1"}));
    EXPECT_EQ(Text(), id);  // kept
    ASSERT_TRUE(Call(L"GetClientID", {L"app-2"}));
    EXPECT_NE(Text(), id);

    // The event JSON is passed through as text: the wide é is written as the two UTF-8 bytes C3 A9
    // on one line of the events file, and the call itself returns no value.
    ASSERT_TRUE(Call(L"ReportEvent", {L"{\"name\":\"caf\u00e9\",\"n\":1}"}));
    EXPECT_EQ(result_.kind, Zentra::Script::Empty);
    EXPECT_EQ(EventLines(), std::vector<std::string>{"{\"name\":\"caf\xC3\xA9\",\"n\":1}"});

    // Policies and cache entries are looked up first by app ID, then by item or service name.
    WriteConfig(R"({"policies": {"app-1": {"Telemetry": "on", "Limits": {"max": 5}}},
                    "cache": {"app-1": {"Offers": "[1,2]"}}})");
    ASSERT_TRUE(Call(L"QueryPolicyItem", {L"app-1", L"Telemetry"}));
    EXPECT_EQ(Text(), L"on");
    ASSERT_TRUE(Call(L"QueryPolicyItem", {L"app-1", L"Limits"}));
    EXPECT_EQ(Text(), LR"({"max":5})");  // a value that is not a string comes as compact JSON
    // "[1,2]" is a JSON string in the config, so it comes back as that string rather than being
    // parsed.
    ASSERT_TRUE(Call(L"GetCachedData", {L"app-1", L"Offers"}));
    EXPECT_EQ(Text(), L"[1,2]");

    ASSERT_TRUE(Call(L"GetName", {}));
    EXPECT_EQ(Text(), L"HalyardClient Plugin");
    ASSERT_TRUE(Call(L"GetVersion", {}));
    EXPECT_EQ(Text(), L"2");
    // No "Failed" record means none of the successful calls above logged an error.
    EXPECT_TRUE(Find(L"Failed").empty());
}

TEST_F(HalyardClientPluginTest, BadOrEmptyArgumentsFailTheCallWithTheirMessage) {
    struct Case {
        const wchar_t* method;
        std::vector<ScriptVariable> args;
        const wchar_t* message;
        const char* function;
    };
    // Wrong counts and wrong kinds (an Int, a Bool) are caught by the HandleJScriptFunc_ wrapper.
    // An empty string passes that check and is refused further in, by the method named last. Both
    // arguments empty in QueryPolicyItem yield only the AppID message, because the app ID is
    // checked first.
    const Case cases[] = {
        {L"GetClientID", {}, L"Missing Required parameter: app ID", "HandleJScriptFunc_GetClientID"},
        {L"GetClientID", {ScriptVariable(7)}, L"Missing Required parameter: app ID", "HandleJScriptFunc_GetClientID"},
        {L"ReportEvent",
         {ScriptVariable(3)},
         L"Missing Required parameter: event data",
         "HandleJScriptFunc_ReportEvent"},
        {L"QueryPolicyItem",
         {L"app"},
         L"Missing Required parameter(s): appid, query",
         "HandleJScriptFunc_QueryPolicyItem"},
        {L"GetCachedData",
         {L"app", ScriptVariable(true)},
         L"Missing Required parameter(s): appid, service",
         "HandleJScriptFunc_GetCachedData"},
        {L"GetClientID", {L""}, L"Missing (null) AppID", "GetClientID"},
        {L"ReportEvent", {L""}, L"Missing (null) event data", "ReportEventW"},
        {L"QueryPolicyItem", {L"", L""}, L"Missing (null) AppID", "QueryPolicyItem"},
        {L"QueryPolicyItem", {L"app", L""}, L"Missing (null) policy item name", "QueryPolicyItem"},
        {L"GetCachedData", {L"", L"svc"}, L"Missing (null) AppID", "GetCachedData"},
        {L"GetCachedData", {L"app", L""}, L"Missing (null) service name", "GetCachedData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(c.message));
        // Cleared per case, so the count of one below covers only this call.
        ClearRecords();
        EXPECT_FALSE(Call(c.method, c.args));
        EXPECT_EQ(result_.kind, Zentra::Script::Empty);
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u);  // one message, and only the first missing argument's
        EXPECT_EQ(records[0].text, c.message);
        EXPECT_EQ(records[0].level, ETWLogging::kLevelError);
        EXPECT_EQ(records[0].file, "HalyardClientPlugin");
        // The recorded function is the fully qualified method name, so it shows which layer
        // refused the argument.
        EXPECT_EQ(records[0].function, std::string("Zentra::Analytics::CHalyardClientPlugin::") + c.function);
    }
    // No argument case reached the platform, so no events file was ever created.
    EXPECT_FALSE(std::filesystem::exists(Folder() / Lodestar::Halyard::kEventsFile));
}

// The first three cases run before any WriteConfig, so the two lookups find no config file, and
// the truncated JSON is refused when it is reported. Each message ends with the HRESULT as eight
// upper-case hex digits.
TEST_F(HalyardClientPluginTest, RefusalsOfThePlatformFailTheCallWithItsHresult) {
    struct Case {
        const wchar_t* method;
        std::vector<ScriptVariable> args;
        const wchar_t* message;
    };
    const Case cases[] = {
        {L"ReportEvent", {L"{\"unterminated\":"}, L"Failed to report event data to Halyard: 0x8007000D"},
        {L"QueryPolicyItem", {L"app-1", L"Telemetry"}, L"Failed to retrieve Policy Item: 0x80070002"},  // no file
        {L"GetCachedData", {L"app-1", L"Offers"}, L"Failed to retrieve Cached Data: 0x80070002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(c.message));
        EXPECT_FALSE(Call(c.method, c.args));
        EXPECT_EQ(Find(c.message).size(), 1u);
    }
    // With a config present, a missing item, a missing app and an app whose cache object is empty
    // all give the same HRESULT, so the message does not tell them apart.
    WriteConfig(R"({"policies": {"app-1": {"Other": "x"}}, "cache": {"app-2": {}}})");
    const Case missing[] = {
        {L"QueryPolicyItem", {L"app-1", L"Telemetry"}, L"Failed to retrieve Policy Item: 0x80070490"},
        {L"QueryPolicyItem", {L"app-9", L"Other"}, L"Failed to retrieve Policy Item: 0x80070490"},
        {L"GetCachedData", {L"app-1", L"Offers"}, L"Failed to retrieve Cached Data: 0x80070490"},
    };
    for (const Case& c : missing) {
        SCOPED_TRACE(Lodestar::Text::WideToUtf8(c.message));
        ClearRecords();
        EXPECT_FALSE(Call(c.method, c.args));
        EXPECT_EQ(Find(c.message).size(), 1u);
    }
    // The refused event from the first loop appended no line.
    EXPECT_TRUE(EventLines().empty());

    // A number where an ID string should be makes the stored IDs unreadable; the message names the
    // app ID being looked up.
    root_.Write("var/lib/Veltra/Halyard/clientids.json", "{\"app-1\": 7}");  // damaged
    ClearRecords();
    EXPECT_FALSE(Call(L"GetClientID", {L"app-1"}));
    EXPECT_EQ(Find(L"Failed to retrieve Halyard Client ID from appID (app-1): 0x8007000D").size(), 1u);
}

// Two ways the platform cannot be loaded, each with its own HRESULT: no registration at all, then
// a registration pointing at a library file that does not exist. GetCachedData names a different
// object in its message than the other three methods.
TEST_F(HalyardClientPluginTest, APlatformThatCannotBeLoadedFailsEveryCallWithTheInstantiateMessage) {
    const std::vector<std::pair<const wchar_t*, std::vector<ScriptVariable>>> calls = {
        {L"GetClientID", {L"app"}},
        {L"ReportEvent", {L"{}"}},
        {L"QueryPolicyItem", {L"app", L"item"}},
        {L"GetCachedData", {L"app", L"svc"}},
    };
    // The unregister case runs first; the second pass then registers the bad path over it.
    for (const auto& [registration, code] : {std::pair<std::wstring, const wchar_t*>{L"", L"0x80040154"},
                                             {L"/nonexistent/libhalyard.so", L"0x800401F8"}}) {
        if (registration.empty()) {
            ASSERT_EQ(Lodestar::Halyard::UnregisterServer(), ERROR_SUCCESS);
        } else {
            ASSERT_EQ(Lodestar::Halyard::RegisterServer(registration), ERROR_SUCCESS);
        }
        for (const auto& [method, args] : calls) {
            SCOPED_TRACE(Lodestar::Text::WideToUtf8(method));
            ClearRecords();
            EXPECT_FALSE(Call(method, args));
            const std::wstring object =
                method == std::wstring(L"GetCachedData") ? L"Halyard Generic Cache Object" : L"Halyard client";
            EXPECT_EQ(Find(L"Failed to instantiate " + object + L": " + code).size(), 1u);
        }
    }
}

}  // namespace
