// The GA4 sender end to end: the "ga4" plugin posting JSON batches to the loopback collector's
// "/mp/collect", with the sender thread's pauses recorded and shortened.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "tests/transports/GASenderFixture.h"
#include "transports/GA4TransportPlugin.h"

using namespace Zentra::Analytics;
using namespace Zentra::Analytics::Testing;

namespace {

// One posted batch: its client_id and each event's event_label.
struct Batch {
    std::string clientId;
    std::vector<std::string> labels;
};

// Any body that fails to parse, or is not an object, gives an empty Batch. An event without a
// string event_label contributes "", so labels stay aligned with the events.
Batch ParseBatch(const Hit& hit) {
    rapidjson::Document document;
    document.Parse(hit.body.c_str());
    Batch batch;
    if (document.HasParseError() || !document.IsObject()) return batch;
    batch.clientId = document["client_id"].GetString();
    for (const auto& event : document["events"].GetArray()) {
        const auto& params = event["params"];
        batch.labels.emplace_back(params.HasMember("event_label") && params["event_label"].IsString()
                                      ? params["event_label"].GetString()
                                      : "");
    }
    return batch;
}

}  // namespace

class GA4SenderTest : public GASenderTest {
protected:
    void SetUp() override {
        GASenderTest::SetUp();
        // The base SetUp pointed only the "ga" endpoint at the collector. This points the GA4
        // value at the collector's "/mp/collect".
        SetEndpoint4(L"https://127.0.0.1:" + std::to_wstring(collector_->Port()) + L"/mp/collect");
    }

    void SetEndpoint4(const std::wstring& url) {
        registry_->Set(GASender::kEndpointKey, GA4Sender::kEndpointValue4, url);
    }

    // The default settings carry both required keys. The dictionary maps Page to page_location,
    // which the exact-body test expects.
    bool Initialize4(const std::wstring& settings = LR"({"measurementId":"G-TEST1","apiSecret":"s3cret"})",
                     const std::wstring& dictionary = LR"({"Page":"page_location"})") {
        if (!plugin4_) {
            sender4_ = std::make_shared<GA4Sender>(services_);
            plugin4_ = std::make_shared<CGA4TransportPlugin>(sender4_);
        }
        return plugin4_->Initialize(L"ga4", dictionary, settings);
    }

    void TearDown() override {
        plugin4_.reset();
        GASenderTest::TearDown();
    }

    // Label n becomes "nx" and UniqueId becomes "un". The labels in the posted batches therefore
    // reveal the queue order, and the ids appear in log lines.
    static std::wstring Record(const std::wstring& client, int label) {
        return L"{\"ClientId\":\"" + client + L"\",\"Category\":\"demo\",\"Action\":\"Demo.PageView\",\"Label\":\"" +
               std::to_wstring(label) + L"x\",\"UniqueId\":\"u" + std::to_wstring(label) + L"\"}";
    }

    std::shared_ptr<GA4Sender> sender4_;
    std::shared_ptr<CGA4TransportPlugin> plugin4_;
};

TEST_F(GA4SenderTest, PostsTheExactJsonOfABatchWithTheStreamKeysInTheQuery) {
    // Delaying the answer by 500 ms keeps the first record's post busy. The two records with
    // client id c"1 queue behind it and leave together as the second batch.
    collector_->SetAnswer(200, 500ms);  // the first post is under way while the rest queue up
    // The space in measurementId and the & and = in apiSecret test that both query values are
    // percent-encoded and decode back to exactly the same text.
    ASSERT_TRUE(Initialize4(LR"({"measurementId":"G-TEST 1","apiSecret":"a&b=c"})"));
    ASSERT_TRUE(plugin4_->Send(LR"({"ClientId":"first","Action":"warm up"})"));
    ASSERT_TRUE(plugin4_->Send(
        LR"({"ClientId":"c\"1","Type":"Event","Category":"demo","Action":"Demo.Purchase","Label":"007","Value":"12",)"
        LR"("Page":"/a\\b","Extra":"not sent","UniqueId":"u1","__record.created":"2030-01-02 03:04:05Z"})"));
    ASSERT_TRUE(plugin4_->Send(
        LR"({"ClientId":"c\"1","Type":"screen","Value":"-2.50","Label":"caf\u00e9\n","__record.created":"2030-01-02 03:04:06Z"})"));
    ASSERT_TRUE(collector_->WaitForHits(2, 10s));

    const auto hits = collector_->HitsAt("/mp/collect");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].Param("measurement_id"), "G-TEST 1");  // percent-encoded on the way
    EXPECT_EQ(hits[0].Param("api_secret"), "a&b=c");
    EXPECT_EQ(ParseBatch(hits[0]).clientId, "first");
    // Action "warm up" becomes the event name "warm_up".
    EXPECT_NE(hits[0].body.find(R"("name":"warm_up")"), std::string::npos) << hits[0].body;
    // Action "Demo.Purchase" becomes the name Demo_Purchase and is also sent as event_action.
    // Label "007" stays a string. Page goes through the dictionary to page_location, while Extra
    // and UniqueId are not sent. Value "12" becomes the number 12, and "-2.50" is kept as written.
    // Type screen becomes screen_view with no event_action. é is sent as UTF-8 and the newline is
    // escaped. timestamp_micros is __record.created in microseconds, so the second event, one
    // second later, is exactly 1000000 larger.
    EXPECT_EQ(hits[1].body,
              R"({"client_id":"c\"1","events":[)"
              R"({"name":"Demo_Purchase","params":{"event_action":"Demo.Purchase","event_category":"demo",)"
              R"("event_label":"007","page_location":"/a\\b","value":12},"timestamp_micros":1893553445000000},)"
              R"({"name":"screen_view","params":{"event_label":"caf)"
              "\xC3\xA9"
              R"(\n","value":-2.50},"timestamp_micros":1893553446000000}]})");
    // Nothing went to the "/collect" path used by the "ga" sender.
    EXPECT_TRUE(collector_->HitsAt("/collect").empty());
}

TEST_F(GA4SenderTest, EventNamesAreMadeValid) {
    struct Case {
        const wchar_t* text;
        const wchar_t* name;
    };
    // A dot or space becomes "_". A leading digit or underscore gets an "e_" prefix. Empty text
    // becomes "event". Each non-ASCII character becomes "_", so "été" turns into "_t_" and then
    // "e__t_". The 44-character text is cut to its first 40 characters.
    const Case cases[] = {
        {L"Demo.PageView", L"Demo_PageView"},
        {L"login", L"login"},
        {L"9 lives", L"e_9_lives"},
        {L"_x", L"e__x"},
        {L"", L"event"},
        {L"\u00e9t\u00e9", L"e__t_"},
        {L"a123456789b123456789c123456789d123456789e123", L"a123456789b123456789c123456789d123456789"},
    };
    for (const Case& c : cases) EXPECT_EQ(GA4Sender::EventName(c.text), c.name) << c.text;
}

TEST_F(GA4SenderTest, BatchesHoldAtMost25EventsOfOneClientInQueueOrder) {
    // The 700 ms delay keeps "x" in its post while the other 33 records queue up.
    collector_->SetAnswer(200, 700ms);
    ASSERT_TRUE(Initialize4());
    int label = 0;
    ASSERT_TRUE(plugin4_->Send(Record(L"x", label++)));
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(plugin4_->Send(Record(L"a", label++)));
    ASSERT_TRUE(plugin4_->Send(Record(L"b", label++)));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(plugin4_->Send(Record(L"a", label++)));
    ASSERT_TRUE(collector_->WaitForHits(5, 20s));

    const auto hits = collector_->HitsAt("/mp/collect");
    ASSERT_EQ(hits.size(), 5u);
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"x", 1}, {"a", 25}, {"a", 5}, {"b", 1}, {"a", 2}};
    int next = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const Batch batch = ParseBatch(hits[i]);
        EXPECT_EQ(batch.clientId, expected[i].first) << i;
        ASSERT_EQ(batch.labels.size(), expected[i].second) << i;
        // Labels run 0x, 1x, … 33x across all batches, so no record is reordered, repeated or
        // lost.
        for (const std::string& l : batch.labels) EXPECT_EQ(l, std::to_string(next++) + "x");
    }
}

TEST_F(GA4SenderTest, AFailedBatchComesBackWholeAfterAGrowingPause) {
    collector_->SetAnswer(503);
    ASSERT_TRUE(Initialize4());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(plugin4_->Send(Record(L"a", i)));
    // Attempts counts every post the collector handled, whatever the answer. Four of them means at
    // least three pauses were requested after failures.
    ASSERT_TRUE(WaitFor([&] { return collector_->Attempts() >= 4; }));
    collector_->SetAnswer(200);
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    // The sender asks for the week only after the queue has drained, so this waits until the
    // delivered batch has left the queue.
    ASSERT_TRUE(WaitFor([&] { return Waits().size() >= 2 && Waits().back() == kWeek; }));

    const auto waits = Waits();
    ASSERT_GE(waits.size(), 5u);
    // waits[0] is the idle week before anything was sent, and the last entry is the week after
    // draining. Each entry in between is the pause after the i-th failure in a row: 30, 60, 90 …
    // s.
    for (std::size_t i = 1; i + 1 < waits.size(); ++i) EXPECT_EQ(waits[i], 30.0f * static_cast<float>(i)) << i;
    const auto hits = collector_->HitsAt("/mp/collect");
    // The batch went back whole after each failure, so the one successful post carries all three
    // events.
    ASSERT_EQ(hits.size(), 1u);  // the whole batch, delivered once
    EXPECT_EQ(ParseBatch(hits[0]).labels, (std::vector<std::string>{"0x", "1x", "2x"}));
    EXPECT_GE(Find(L"We couldn't send 3 event(s) (first u0), we are going to place them on top of the queue").size(),
              3u);
}

TEST_F(GA4SenderTest, ARefusedBatchIsDroppedAndUnsentEventsOutliveTheSender) {
    // A 400 can never turn into a 200: the batch goes and the next one is posted.
    collector_->SetAnswer(400);
    ASSERT_TRUE(Initialize4());
    // The spool lives under the Trellis folder and is named after the measurement id.
    EXPECT_EQ(sender4_->SpoolPath(), (root_.Path() / "var/lib/Veltra/Trellis/GAHits-G-TEST1.db").string());
    ASSERT_TRUE(plugin4_->Send(Record(L"a", 0)));
    ASSERT_TRUE(WaitFor([&] { return !Find(L"The collector refused 1 event(s) (first u0) with status 400").empty(); }));
    // A 503 keeps the batch; the next sender of the stream posts it from the spool.
    collector_->SetAnswer(503);
    ASSERT_TRUE(plugin4_->Send(Record(L"a", 1)));
    ASSERT_TRUE(plugin4_->Send(Record(L"a", 2)));
    ASSERT_TRUE(WaitFor([&] { return !Find(L"We couldn't send 2 event(s) (first u1)").empty(); }));
    // Dropping both the plugin and the sender leaves the unsent u1 and u2 in the spool.
    plugin4_.reset();
    sender4_.reset();
    collector_->SetAnswer(200);
    // A fresh sender for the same measurement id loads the spool. It posts the two kept events as
    // one batch, and the refused u0 is not among them.
    ASSERT_TRUE(Initialize4());
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    const auto hits = collector_->HitsAt("/mp/collect");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(ParseBatch(hits[0]).labels, (std::vector<std::string>{"1x", "2x"}));
}

TEST_F(GA4SenderTest, EventsOlderThanFourHoursAreDroppedNotSent) {
    ASSERT_TRUE(Initialize4());
    ASSERT_TRUE(plugin4_->Send(L"{\"ClientId\":\"old\",\"Label\":\"l1\",\"__record.created\":\"" +
                               CreatedAgo(4h + 60s) + L"\"}"));
    ASSERT_TRUE(plugin4_->Send(L"{\"ClientId\":\"young\",\"Label\":\"l2\",\"__record.created\":\"" +
                               CreatedAgo(4h - 60s) + L"\"}"));
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    // Waiting for the idle line makes sure the old record has been handled before the hits are
    // counted.
    ASSERT_TRUE(WaitFor([&] { return !Find(L"No more incoming events").empty(); }));
    ASSERT_EQ(collector_->HitCount(), 1u);
    EXPECT_EQ(ParseBatch(collector_->Hits()[0]).clientId, "young");
    EXPECT_EQ(Find(L"Message exceeded queue time. Message will be dropped").size(), 1u);
}

TEST_F(GA4SenderTest, RequiredSettingsClientIdAndEndpointChoice) {
    // Each missing key fails initialisation with its own line.
    EXPECT_FALSE(Initialize4(LR"({"measurementId":"G-1"})"));
    EXPECT_EQ(Find(L"Missing required parameter: apiSecret").size(), 1u);
    EXPECT_FALSE(Initialize4(LR"({"apiSecret":"s"})"));
    EXPECT_EQ(Find(L"Missing required parameter: measurementId").size(), 1u);
    // A Send after a failed Initialize is refused.
    EXPECT_FALSE(plugin4_->Send(Record(L"a", 1)));
    EXPECT_EQ(Find(L"Sender not initialized. Cannot send data.").size(), 1u);

    ASSERT_TRUE(Initialize4());
    // A record without ClientId is refused, and the message names its UniqueId.
    EXPECT_FALSE(plugin4_->Send(LR"({"Label":"no client","UniqueId":"u7"})"));
    EXPECT_EQ(Find(L"The record (u7) has no client id and is dropped").size(), 1u);
    // measurement_id and api_secret are appended to the configured endpoint as a new query.
    EXPECT_EQ(sender4_->Endpoint(), L"https://127.0.0.1:" + std::to_wstring(collector_->Port()) +
                                        L"/mp/collect?measurement_id=G-TEST1&api_secret=s3cret");

    SetEndpoint4(L"https://127.0.0.1:1/mp/collect?debug=1");
    ASSERT_TRUE(Initialize4());
    // When the endpoint already has a query, the keys are joined to it with "&".
    EXPECT_EQ(sender4_->Endpoint(), L"https://127.0.0.1:1/mp/collect?debug=1&measurement_id=G-TEST1&api_secret=s3cret");
    SetEndpoint4(L"http://127.0.0.1/mp/collect");
    ASSERT_TRUE(Initialize4());
    // A non-https endpoint is not used. The sender falls back to the public default collector and
    // logs the refused URL once.
    EXPECT_EQ(sender4_->Endpoint(),
              L"https://www.google-analytics.com/mp/collect?measurement_id=G-TEST1&api_secret=s3cret");
    EXPECT_EQ(Find(L"CollectEndpoint4 http://127.0.0.1/mp/collect is not an https URL").size(), 1u);
}
