// The transport plugin template called through Execute as the script calls it, over a sender that
// records what reaches it, and the "ga" plugin's own face.
#include <vector>

#include <gtest/gtest.h>

#include "script/ScriptVariable.h"
#include "tests/testing/CaptureBackend.h"
#include "transports/GATransportPlugin.h"
#include "transports/TransportPlugin.h"

using namespace Zentra::Analytics;
using Zentra::Script::ScriptVariable;

namespace {

// Records every call; Initialize answers `accept`.
class RecordingSink : public ISink {
public:
    // What Initialize returns, so a test can make the sender refuse.
    bool accept = true;
    int initializeCalls = 0;
    int unInitializeCalls = 0;
    // The tree Initialize received, kept so its dictionary and settings sections can be inspected.
    std::shared_ptr<IConfiguration> configuration;
    // The values of each item passed to Send, in order.
    std::vector<ITrackingItem::Values> records;
    std::wstring name;

    std::wstring GetName() override { return name; }
    void SetName(const std::wstring& value) override { name = value; }
    bool Send(const ITrackingItem& item) override {
        records.push_back(item.GetValues());
        return true;
    }
    bool Initialize(std::shared_ptr<IConfiguration> value) override {
        ++initializeCalls;
        configuration = std::move(value);
        return accept;
    }
    bool UnInitialize() override {
        ++unInitializeCalls;
        return true;
    }
};

}  // namespace

// Supplies the type name that the plugin puts into its logged function names, seen below as
// CTransportPlugin<class RecordingSink>.
template <>
struct Zentra::Analytics::TransportSenderTypeName<RecordingSink> {
    static constexpr const char* value = "class RecordingSink";
};

namespace {

class TestPlugin : public CTransportPlugin<RecordingSink> {
public:
    // Version 7 is what GetVersion reports.
    explicit TestPlugin(std::shared_ptr<RecordingSink> sink) : CTransportPlugin<RecordingSink>(L"7", std::move(sink)) {}
};

}  // namespace

class TransportPluginTest : public Lodestar::Testing::LoggerTest {
protected:
    // Execute as the script calls it; `ok` is what the dispatcher saw.
    ScriptVariable Call(const wchar_t* method, std::vector<ScriptVariable> args, bool* ok = nullptr) {
        ScriptVariable result;
        // With no arguments a null pointer is passed, not the data of an empty vector.
        const bool done = plugin_->Execute(method, result, static_cast<std::uint32_t>(args.size()),
                                           args.empty() ? nullptr : args.data());
        if (ok != nullptr) *ok = done;
        return result;
    }
    std::wstring Text(const ScriptVariable& value) { return std::wstring(value.Text()); }

    // The plugin holds a reference to this same sink, so tests set its fields beforehand and read
    // back what the plugin did to it.
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<TestPlugin> plugin_ = std::make_shared<TestPlugin>(sink_);
};

TEST_F(TransportPluginTest, InitializeHandsTheSenderADictionaryAndSettingsTree) {
    bool ok = false;
    // Initialize takes a name, a dictionary JSON and a settings JSON. The dictionary becomes the
    // section dictionary, with the number 5 kept as the text 5, and the settings become the
    // section settings.
    const ScriptVariable result =
        Call(L"Initialize", {L"myga", L"{\"Category\":\"ec\",\"n\":5}", L"{\"trackerId\":\"UA-1\"}"}, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(result.kind, Zentra::Script::Bool);
    EXPECT_TRUE(result.boolVal);
    ASSERT_NE(sink_->configuration, nullptr);
    EXPECT_EQ(sink_->configuration->GetSection(L"dictionary")->GetValues(),
              (IConfiguration::Values{{L"Category", L"ec"}, {L"n", L"5"}}));
    EXPECT_EQ(sink_->configuration->GetSection(L"settings")->GetValue(L"trackerId"), L"UA-1");
    // The plugin passes its name on to the sender through SetName.
    EXPECT_EQ(sink_->name, L"myga");
    EXPECT_EQ(Text(Call(L"GetName", {})), L"myga");
    EXPECT_EQ(Text(Call(L"GetVersion", {})), L"7");
    const auto found = Find(L"Initialize TransportPlugin Plugin with name myga");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, "TransportPlugin");
    EXPECT_EQ(found[0].function, "Zentra::Analytics::CTransportPlugin<class RecordingSink>::Initialize");

    // UnInitialize ignores its argument and leaves GetName empty again.
    EXPECT_TRUE(Call(L"UnInitialize", {L"ignored"}).boolVal);
    EXPECT_EQ(sink_->unInitializeCalls, 1);
    EXPECT_EQ(Text(Call(L"GetName", {})), L"");
}

TEST_F(TransportPluginTest, AnEmptyDictionaryFailsWithoutReachingTheSender) {
    // An empty object, empty text, an array and broken JSON all count as an empty dictionary.
    for (const wchar_t* dictionary : {L"{}", L"", L"[1]", L"{bad"}) {
        EXPECT_FALSE(Call(L"Initialize", {L"n", dictionary, L"{\"trackerId\":\"UA-1\"}"}).boolVal);
    }
    // The sender is never initialised, yet each failed attempt calls UnInitialize on it.
    EXPECT_EQ(sink_->initializeCalls, 0);
    EXPECT_EQ(sink_->unInitializeCalls, 4);
    EXPECT_EQ(Find(L"Dictionary is empty. Initialize Fail").size(), 4u);
    EXPECT_EQ(Text(Call(L"GetName", {})), L"");
}

TEST_F(TransportPluginTest, EmptySettingsAreAWarningAndAnEmptySection) {
    // Empty settings log the parser's error and then a level 2 warning. Initialisation still goes
    // on, with a settings section that is present but empty.
    EXPECT_TRUE(Call(L"Initialize", {L"n", L"{\"a\":\"b\"}", L""}).boolVal);
    EXPECT_EQ(Find(L"Invalid jsonString argument").size(), 1u);
    const auto warning = Find(L"Plugin Settings is empty. Will Continue.");
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].level, 2u);
    ASSERT_NE(sink_->configuration->GetSection(L"settings"), nullptr);
    EXPECT_TRUE(sink_->configuration->GetSection(L"settings")->GetValues().empty());
}

TEST_F(TransportPluginTest, ARefusingSenderIsUninitialised) {
    // When the sender refuses, it is uninitialised once and the plugin keeps no name.
    sink_->accept = false;
    EXPECT_FALSE(Call(L"Initialize", {L"n", L"{\"a\":\"b\"}", L"{}"}).boolVal);
    EXPECT_EQ(sink_->unInitializeCalls, 1);
    EXPECT_EQ(sink_->name, L"");
    EXPECT_EQ(Find(L"Error occured while trying to initialize sender").size(), 1u);
    EXPECT_EQ(Text(Call(L"GetName", {})), L"");
}

TEST_F(TransportPluginTest, WrongArgumentsFailOnlyForSend) {
    bool ok = false;
    // With too few arguments, or a third argument that is not a string, Execute still reports the
    // call handled. The result stays Empty and the sender is never reached.
    ScriptVariable result = Call(L"Initialize", {L"n", L"{\"a\":\"b\"}"}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(result.kind, Zentra::Script::Empty);
    result = Call(L"Initialize", {L"n", L"{\"a\":\"b\"}", std::int32_t{3}}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(result.kind, Zentra::Script::Empty);
    EXPECT_EQ(sink_->initializeCalls, 0);

    // For Send, the same mistakes make Execute itself return false.
    Call(L"Send", {std::int32_t{1}}, &ok);
    EXPECT_FALSE(ok);
    Call(L"Send", {}, &ok);
    EXPECT_FALSE(ok);
    const auto found = Find(L"Invalid parameters");
    // Four bad calls give four level 4 messages, and the first comes from the Initialize handler.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].level, 4u);
    EXPECT_EQ(found[0].function,
              "Zentra::Analytics::CTransportPlugin<class RecordingSink>::HandleJScriptFunc_Initialize");
}

TEST_F(TransportPluginTest, SendPassesWellFormedRecordsOnly) {
    struct Case {
        const wchar_t* json;
        bool result;
        const wchar_t* message;
    };
    // Each call logs the preparing message first. An empty object and text that does not parse
    // fail with different messages. Only the well-formed record reaches the sender, with its
    // number and boolean turned into text.
    const Case cases[] = {
        {L"{}", false, L"dataMap is empty"},
        {L"not json", false, L"Sent data is not in correct format"},
        {L"", false, L"Sent data is not in correct format"},
        {L"{\"Category\":\"c\",\"Value\":3,\"Flag\":true}", true, nullptr},
    };
    for (const Case& c : cases) {
        ClearRecords();
        bool ok = false;
        const ScriptVariable result = Call(L"Send", {c.json}, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(result.boolVal, c.result) << testing::PrintToString(std::wstring(c.json));
        EXPECT_EQ(Find(L"Preparing to Send Data").size(), 1u);
        if (c.message != nullptr) {
            EXPECT_EQ(Find(c.message).size(), 1u) << testing::PrintToString(std::wstring(c.message));
        }
    }
    ASSERT_EQ(sink_->records.size(), 1u);
    EXPECT_EQ(sink_->records[0], (ITrackingItem::Values{{L"Category", L"c"}, {L"Value", L"3"}, {L"Flag", L"true"}}));
}

TEST_F(TransportPluginTest, TheDestructorUninitialisesTheSender) {
    // Releasing the last reference to the plugin uninitialises the sender once.
    plugin_.reset();
    EXPECT_EQ(sink_->unInitializeCalls, 1);
}

TEST_F(TransportPluginTest, TheGaPluginIsVersionThreeOverItsOwnSender) {
    auto ga = std::make_shared<CGATransportPlugin>();
    ASSERT_NE(ga->GetSender(), nullptr);
    // Each GA plugin makes a sender of its own.
    EXPECT_NE(ga->GetSender(), std::make_shared<CGATransportPlugin>()->GetSender());
    ScriptVariable version;
    ASSERT_TRUE(ga->Execute(L"GetVersion", version, 0, nullptr));
    EXPECT_EQ(version.Text(), L"3");
    ScriptVariable result;
    ScriptVariable args[] = {L"ga", L"{}", L"{}"};
    // An empty dictionary fails here too, and the logged function name carries GASender as the
    // template argument.
    ASSERT_TRUE(ga->Execute(L"Initialize", result, 3, args));
    EXPECT_FALSE(result.boolVal);
    const auto found = Find(L"Dictionary is empty. Initialize Fail");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].function, "Zentra::Analytics::CTransportPlugin<class Zentra::Analytics::GASender>::Initialize");
}
