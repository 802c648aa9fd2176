// The "da" plugin and its sender: records reach the aggregator unchanged, the packet log, names and
// version, and the end of the aggregator at UnInitialize (also after a failed Initialize).
#include <gtest/gtest.h>

#include <vector>

#include "aggregator/API.h"
#include "aggregator/Aggregator.h"
#include "aggregator/DAPlugin.h"
#include "aggregator/DASender.h"
#include "script/ScriptVariable.h"
#include "tests/aggregator/AggregatorTestSupport.h"

using namespace Zentra::Analytics;
using Lodestar::Testing::Config;
using Lodestar::Testing::Item;
using Zentra::Script::ScriptVariable;

namespace {

class DAPluginTest : public Lodestar::Testing::AggregatorTest {
protected:
    // Every test starts with one item: id 1 totals the Value field of records whose F is x.
    DAPluginTest() { WriteConfig(Config({Item(1, "AG_TOTAL", "HT_FOREVER", 0, "Value", R"({"F":"x"})")})); }
    // A plugin over a sender whose query API has no bus connection.
    void MakePlugin() {
        // This CAPI has no bus client, so only the direct data path through the sender runs.
        sender_ = std::make_shared<DASender>(std::make_unique<CAPI>(nullptr, Make()));
        plugin_ = std::make_shared<DAPlugin>(sender_);
    }
    // Runs one plugin method and expects Execute itself to succeed; the method's own result is
    // returned. An empty argument list is passed as a null pointer.
    ScriptVariable Call(const wchar_t* method, std::vector<ScriptVariable> args) {
        ScriptVariable result;
        EXPECT_TRUE(plugin_->Execute(method, result, static_cast<std::uint32_t>(args.size()),
                                     args.empty() ? nullptr : args.data()));
        return result;
    }
    // Reads the saved data file back and returns item 1's first value, or -1 when item 1 was not
    // saved.
    std::int64_t Total() {
        SeriesMap saved;
        DASerializer::Load(Lodestar::Text::Utf8ToWide(DataFolder().string()), saved);
        return saved.count(1) ? saved.at(1).points.front().value : -1;
    }

    std::shared_ptr<DASender> sender_;
    std::shared_ptr<DAPlugin> plugin_;
};

TEST_F(DAPluginTest, RecordsReachTheAggregatorWhetherOrNotTheyMatch) {
    MakePlugin();
    // Initialize takes a name, a non-empty dictionary and a third argument.
    EXPECT_TRUE(Call(L"Initialize", {L"myda", L"{\"unused\":\"x\"}", L""}).boolVal);
    // Matching records, with and without Value, are accepted, and so is a record that matches
    // nothing. The packet log shows each record as [key=value] pairs.
    EXPECT_TRUE(Call(L"Send", {L"{\"F\":\"x\",\"Value\":\"5\"}"}).boolVal);
    EXPECT_TRUE(Call(L"Send", {L"{\"F\":\"x\"}"}).boolVal);
    EXPECT_EQ(Find(L"Aggregator data packet received: {[F=x]}").size(), 1u);
    EXPECT_TRUE(Call(L"Send", {L"{\"G\":\"y\"}"}).boolVal);
    const auto packet = Find(L"Aggregator data packet received: {[G=y]}");
    ASSERT_EQ(packet.size(), 1u);
    EXPECT_EQ(packet[0].file, "DASender");
    EXPECT_EQ(packet[0].function, "Zentra::Analytics::DASender::Send");
    // Only the first record carries Value, so the saved total is 5.
    EXPECT_TRUE(Call(L"UnInitialize", {}).boolVal);  // the aggregator saves as it goes
    EXPECT_EQ(Total(), 5);
}

TEST_F(DAPluginTest, NamesAndVersion) {
    MakePlugin();
    EXPECT_EQ(std::wstring(Call(L"GetVersion", {}).Text()), L"1");
    Call(L"Initialize", {L"myda", L"{\"a\":\"b\"}", L"{}"});
    // GetName returns the name given to Initialize, while the sender's own name is fixed.
    EXPECT_EQ(std::wstring(Call(L"GetName", {}).Text()), L"myda");
    EXPECT_EQ(sender_->GetName(), L"DA_Sender");
    EXPECT_EQ(Find(L"Initialize TransportPlugin Plugin with name myda")[0].function,
              "Zentra::Analytics::CTransportPlugin<class Zentra::Analytics::DASender>::Initialize");
}

TEST_F(DAPluginTest, UnInitializeEndsTheAggregatorForGood) {
    MakePlugin();
    // Send works before Initialize. After UnInitialize it fails for good, even after a second
    // Initialize that succeeds.
    EXPECT_TRUE(Call(L"Send", {L"{\"F\":\"x\",\"Value\":\"2\"}"}).boolVal);  // works before Initialize too
    EXPECT_TRUE(Call(L"UnInitialize", {}).boolVal);
    EXPECT_EQ(Total(), 2);
    EXPECT_FALSE(Call(L"Send", {L"{\"F\":\"x\"}"}).boolVal);
    EXPECT_EQ(Find(L"Aggregator API not yet initialized").size(), 1u);
    EXPECT_TRUE(Call(L"Initialize", {L"again", L"{\"a\":\"b\"}", L"{}"}).boolVal);
    EXPECT_FALSE(Call(L"Send", {L"{\"F\":\"x\"}"}).boolVal);
}

TEST_F(DAPluginTest, AFailedInitializeAlsoEndsTheAggregator) {
    MakePlugin();
    // An empty dictionary fails Initialize, and the aggregator ends just as after UnInitialize.
    EXPECT_FALSE(Call(L"Initialize", {L"myda", L"{}", L"{}"}).boolVal);
    EXPECT_EQ(Find(L"Dictionary is empty. Initialize Fail").size(), 1u);
    EXPECT_FALSE(Call(L"Send", {L"{\"F\":\"x\"}"}).boolVal);
    EXPECT_EQ(Find(L"Aggregator API not yet initialized").size(), 1u);
}

TEST_F(DAPluginTest, WithoutConfigurationSendFails) {
    // The configuration is removed before the plugin is made, so the aggregator never initializes
    // and Send is refused.
    std::filesystem::remove(ConfigFile());
    MakePlugin();
    EXPECT_FALSE(Call(L"Send", {L"{\"F\":\"x\"}"}).boolVal);
    EXPECT_EQ(Find(L"Failed to process new data for Data Aggregator - not yet initialized!").size(), 1u);
}

TEST_F(DAPluginTest, TheDefaultPluginAggregatesWithoutABus) {
    // No bus library beside the test program: the plugin's own connection cannot be made, the
    // aggregator still works and saves.
    plugin_ = std::make_shared<DAPlugin>();
    EXPECT_EQ(Find(L"Failed to create message bus client.").size(), 1u);
    EXPECT_EQ(Find(L"Failed to initialize Aggregator API, msg bus instance: {0x0}, aggregator: {0x").size(), 1u);
    EXPECT_TRUE(Call(L"Send", {L"{\"F\":\"x\",\"Value\":\"7\"}"}).boolVal);
    // Releasing the plugin saves the data: here a total of 7.
    plugin_.reset();
    EXPECT_EQ(Total(), 7);
}

}  // namespace
