// The Google Analytics sender end to end: the "ga" plugin posting to a real HTTPS collector on
// loopback (certificate made for the test and trusted through "CABundle"), with the sender
// thread's pauses recorded and shortened.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "platform/text/Utf.h"
#include "support/registry/RegKey.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/LoopbackListener.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"
#include "tests/transports/GASenderFixture.h"
#include "tests/transports/TransportFakes.h"
#include "transports/GATransportPlugin.h"
#include "transports/HttpTransaction.h"
#include "transports/SenderConfiguration.h"

using namespace Zentra::Analytics;
using namespace Zentra::Analytics::Testing;

TEST_F(GASenderTest, PostsTheTranslatedPairsWithTheQueueTime) {
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(
        plugin_->Send(LR"({"Type":"Event","Category":"c","Action":"a","ClientId":"42","Extra":"z","UniqueId":"u1"})"));
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    const Hit hit = collector_->Hits()[0];
    EXPECT_EQ(hit.path, "/collect");
    std::map<std::string, std::string> params(hit.params.begin(), hit.params.end());
    // The eight parameters are v, tid, aip, t, ec, ea, cid and qt. Extra and UniqueId are not
    // sent.
    ASSERT_EQ(params.size(), 8u) << hit.body;
    EXPECT_EQ(params["v"], "1");
    EXPECT_EQ(params["tid"], "UA-TEST-1");
    EXPECT_EQ(params["aip"], "1");
    // Type "Event" is sent as "event". The dictionary maps Category to ec and Action to ea.
    EXPECT_EQ(params["t"], "event");
    EXPECT_EQ(params["ec"], "c");
    EXPECT_EQ(params["ea"], "a");
    EXPECT_EQ(params["cid"], "42");
    // qt is added after all the translated pairs. For a record just created it is a plain decimal
    // count of milliseconds, well under 10 s.
    EXPECT_EQ(hit.params.back().first, "qt");  // appended last
    EXPECT_FALSE(params["qt"].empty());
    EXPECT_EQ(params["qt"].find_first_not_of("0123456789"), std::string::npos);
    EXPECT_LT(std::stoul(params["qt"]), 10000u);
}

TEST_F(GASenderTest, MapsTheHitTypeAndLetsRecordsOverrideDefaults) {
    // This dictionary replaces the default one: ClientId now maps to uid and Label to el, so no
    // hit carries cid.
    ASSERT_TRUE(Initialize(L"{\"ClientId\":\"uid\",\"Label\":\"el\"}"));
    struct Case {
        const wchar_t* record;
        const char* t;  // null: no t at all
        const char* aip;
    };
    // Screen and screen both become screenview, and pageview stays as it is. EVENT is passed
    // unchanged, unlike "Event" in the previous test. A record without Type sends no t.
    // AnonymizeIP "0" overrides the default aip of 1.
    const Case cases[] = {
        {LR"({"uid":"1","ClientId":"1","Type":"Screen"})", "screenview", "1"},
        {LR"({"ClientId":"2","Type":"screen"})", "screenview", "1"},
        {LR"({"ClientId":"3","Type":"pageview"})", "pageview", "1"},
        {LR"({"ClientId":"4","Type":"EVENT"})", "EVENT", "1"},
        {LR"({"ClientId":"5","Label":"x"})", nullptr, "1"},
        {LR"({"ClientId":"6","AnonymizeIP":"0"})", nullptr, "0"},
    };
    for (const Case& c : cases) ASSERT_TRUE(plugin_->Send(c.record));
    ASSERT_TRUE(collector_->WaitForHits(std::size(cases), 10s));
    const auto hits = collector_->Hits();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Hit& hit = hits[i];  // one thread posts in queue order
        SCOPED_TRACE(hit.body);
        EXPECT_EQ(hit.Param("uid"), std::to_string(i + 1));
        EXPECT_FALSE(hit.Has("cid"));  // the script's dictionary replaced ClientId → cid
        EXPECT_EQ(hit.Has("t"), cases[i].t != nullptr);
        if (cases[i].t != nullptr) {
            EXPECT_EQ(hit.Param("t"), cases[i].t);
        }
        EXPECT_EQ(hit.Param("aip"), cases[i].aip);
    }
    // Only the fifth record has a Label, and it comes out under el.
    EXPECT_EQ(hits[4].Param("el"), "x");
}

TEST_F(GASenderTest, TheQueueTimeCountsFromTheRecordsCreation) {
    ASSERT_TRUE(Initialize());
    // The record claims to be an hour old, so qt counts from that moment: at least 3600000 ms, and
    // less than ten seconds more.
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"1\",\"__record.created\":\"" + CreatedAgo(3600s) + L"\"}"));
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    const unsigned long qt = std::stoul(collector_->Hits()[0].Param("qt"));
    EXPECT_GE(qt, 3600000u);
    EXPECT_LT(qt, 3610000u);
}

TEST_F(GASenderTest, RefusedPostsComeBackFirstAfterAGrowingPause) {
    // 204 is not 200, so it counts as a failed post and the hit is kept.
    collector_->SetAnswer(204);
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"1\",\"UniqueId\":\"u1\"}"));
    ASSERT_TRUE(WaitFor([&] { return collector_->Attempts() >= 4; }));
    collector_->SetAnswer(200);
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    ASSERT_TRUE(WaitFor([&] { return Waits().size() >= 2 && Waits().back() == kWeek; }));

    // The week of idling, 30, 60, 90 … s after each failure, and the week again once drained.
    const auto waits = Waits();
    ASSERT_GE(waits.size(), 6u);
    EXPECT_EQ(waits.front(), kWeek);
    // Everything between the first and the last entry is a pause after a failure. At least four
    // posts failed, so there are at least four such pauses.
    const std::size_t failures = waits.size() - 2;
    for (std::size_t i = 1; i <= failures; ++i) EXPECT_EQ(waits[i], 30.0f * static_cast<float>(i)) << i;
    EXPECT_EQ(waits.back(), kWeek);

    EXPECT_EQ(collector_->HitCount(), 1u);  // retried, delivered once
    EXPECT_EQ(collector_->Hits()[0].Param("cid"), "1");
    const auto refused = Find(L"Send stat failed: recieved http status code 204");
    ASSERT_GE(refused.size(), 4u);
    // The refusal is logged from the file "HttpSender", and the requeue line is logged at level 2.
    EXPECT_EQ(refused[0].file, "HttpSender");
    const auto requeued = Find(L"We couldn't send message (u1), we are going to place it on top of the queue");
    ASSERT_GE(requeued.size(), 4u);
    EXPECT_EQ(requeued[0].level, 2u);
    // The sender logs going idle once the queue has drained.
    EXPECT_GE(Find(L"No more incoming events").size(), 1u);
}

TEST_F(GASenderTest, AHitRefusedForGoodIsDroppedAndTheHitsBehindItLeave) {
    // A 4xx answer other than 408 and 429 can never turn into a 200 for the same body: the hit goes
    // (with a "Fail" line and a diagnostic) and the queue moves on. Every other failure keeps it.
    switch_->value = 1;
    struct Case {
        int status;
        bool dropped;
    };
    const Case cases[] = {{400, true},  {403, true},  {404, true},  {413, true}, {408, false},
                          {429, false}, {500, false}, {503, false}, {204, false}};
    ASSERT_TRUE(Initialize());
    std::size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::wstring id = L"s" + std::to_wstring(c.status);
        collector_->SetAnswer(c.status);
        // The count is taken before Send, so the wait below sees this hit's own post.
        const std::size_t attempts = collector_->Attempts();
        ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"" + id + L"\",\"UniqueId\":\"" + id + L"\"}"));
        ASSERT_TRUE(WaitFor([&] { return collector_->Attempts() > attempts; }));
        // Waits for either the drop line or the requeue line. The outcome is then decided before
        // the answer turns to 200.
        ASSERT_TRUE(WaitFor([&] {
            return !Find(L"(" + id + L") with status").empty() || !Find(L"We couldn't send message (" + id).empty();
        }));
        collector_->SetAnswer(200);
        ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"after-" + id + L"\"}"));
        // A dropped hit leaves only its follow-up to arrive. A kept hit arrives too, retried ahead
        // of the follow-up, which adds two.
        delivered += c.dropped ? 1 : 2;
        ASSERT_TRUE(collector_->WaitForHits(delivered, 10s));
        const auto hits = collector_->Hits();
        if (c.dropped) {
            EXPECT_EQ(hits[delivered - 1].Param("cid"), "after-" + Lodestar::Text::WideToUtf8(id));
            EXPECT_EQ(Find(L"The collector refused the hit (" + id + L") with status " + std::to_wstring(c.status) +
                           L"; it is dropped")
                          .size(),
                      1u);
        } else {
            EXPECT_EQ(hits[delivered - 2].Param("cid"), Lodestar::Text::WideToUtf8(id));  // retried first
        }
    }
    plugin_->UnInitialize();
    EXPECT_EQ(collector_->HitCount(), delivered);
    // UnInitialize has run, so the log file is read after the sender thread has stopped writing.
    const std::string log = Lodestar::Testing::ReadWholeFile(root_.Path() / "var/lib/Veltra/Trellis/TransportsLog.txt");
    EXPECT_NE(log.find("{\"uniqueId\":\"s413\",\"transports\":[\"ga\"],\"status\":\"Fail\""), std::string::npos);
}

TEST_F(GASenderTest, ThePauseAfterFailuresStopsGrowingAtFiveMinutes) {
    // Fourteen pauses must fit in the 30 s wait; at this scale even the 300 s cap costs only 60
    // ms.
    pauseScale_ = 0.0002f;  // 30 s → 6 ms, 300 s → 60 ms
    collector_->SetAnswer(503);
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"1\"}"));
    ASSERT_TRUE(WaitFor([&] { return Waits().size() >= 14; }, 30s));
    const auto waits = Waits();
    // The pause grows by 30 s per failure until it is capped: i = 10 gives 300, and i = 11 to 13
    // stay at 300.
    for (std::size_t i = 1; i < 14; ++i) EXPECT_EQ(waits[i], std::min(30.0f * static_cast<float>(i), 300.0f)) << i;
    collector_->SetAnswer(200);
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
}

TEST_F(GASenderTest, ANewHitEndsThePauseAndTheFailedOneGoesFirst) {
    // At the real 30 s pause, getting both hits delivered within 10 s shows that a new hit ends
    // the pause early.
    pauseScale_ = 1.0f;  // the real 30 s pause
    collector_->SetAnswer(500);
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"first\"}"));
    ASSERT_TRUE(WaitFor([&] { return Waits().size() >= 2; }));  // now pausing for 30 s
    EXPECT_EQ(Waits()[1], 30.0f);
    collector_->SetAnswer(200);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"second\"}"));
    ASSERT_TRUE(collector_->WaitForHits(2, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const auto hits = collector_->Hits();
    // The hit that failed stays at the front, so it is delivered before the new one.
    EXPECT_EQ(hits[0].Param("cid"), "first");
    EXPECT_EQ(hits[1].Param("cid"), "second");
}

TEST_F(GASenderTest, HitsOlderThanFourHoursAreDroppedNotSent) {
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"old\",\"__record.created\":\"" + CreatedAgo(4h + 60s) + L"\"}"));
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"young\",\"__record.created\":\"" + CreatedAgo(4h - 60s) + L"\"}"));
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    ASSERT_TRUE(WaitFor([&] { return !Find(L"No more incoming events").empty(); }));
    ASSERT_EQ(collector_->HitCount(), 1u);
    EXPECT_EQ(collector_->Hits()[0].Param("cid"), "young");
    EXPECT_EQ(Find(L"Message exceeded queue time. Message will be dropped").size(), 1u);
}

TEST_F(GASenderTest, NoHitIsLostToAnUnreachableOrSlowEndpoint) {
    // The short timeout keeps each failed attempt brief while nothing listens on the port.
    services_.requestTimeout = 300ms;
    const int port = collector_->Port();
    collector_.reset();  // nothing listens: connections are refused
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"1\",\"UniqueId\":\"u1\"}"));
    // Two requeues show that the hit survives refused connections.
    ASSERT_TRUE(WaitFor([&] { return Find(L"We couldn't send message (u1)").size() >= 2; }));
    EXPECT_FALSE(Find(L"Send stat failed").empty());

    StartCollector(port);  // back, but answering too slowly
    // Answering after 1000 ms, longer than the 300 ms timeout, makes the sender give up waiting.
    // It logs "No response", keeps the hit, and delivers it once answers are quick again.
    collector_->SetAnswer(503, 1000ms);
    ASSERT_TRUE(WaitFor([&] { return !Find(L"Send stat failed: No response recieved").empty(); }));
    collector_->SetAnswer(200);
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    EXPECT_EQ(collector_->Hits()[0].Param("cid"), "1");
}

TEST_F(GASenderTest, UnInitializeIsBoundedByTheRequestTimeOut) {
    // The post connects but never gets an answer, so only the request timeout can end it.
    Lodestar::Testing::LoopbackListener silent;  // takes connections into its backlog, never answers
    SetEndpoint(silent.Port());
    services_.requestTimeout = 300ms;
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"1\"}"));
    std::this_thread::sleep_for(50ms);  // the post is under way
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(plugin_->UnInitialize());
    // UnInitialize has to wait for the post in flight. With a 300 ms timeout it should return well
    // under 1.5 s, and the thread leaves exactly once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(Find(L"Leaving GASender thread").size(), 1u);
    // The hit was not delivered; it stays queued until the queue goes, which says so.
    plugin_.reset();
    sender_.reset();
    // Destroying the sender clears its queue and reports the one hit that was never delivered.
    EXPECT_EQ(Find(L"Clearing queue with 1 message(s) not processed").size(), 1u);
}

TEST_F(GASenderTest, ASecondInitializeKeepsOneThread) {
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(Initialize());
    // The second Initialize stops the first thread, which logs its leaving once, before a new
    // thread enters. There are never two threads running.
    EXPECT_TRUE(WaitFor([&] { return Find(L"Entering GASender thread").size() == 2; }));
    EXPECT_EQ(Find(L"Leaving GASender thread").size(), 1u);  // the first one, before the second started
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"1\"}"));
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    plugin_->UnInitialize();
    // UnInitialize stops the second thread, bringing the count of leaving lines to two.
    EXPECT_EQ(Find(L"Leaving GASender thread").size(), 2u);
}

TEST_F(GASenderTest, WithoutATrackingIdNothingStarts) {
    EXPECT_FALSE(Initialize(L"{\"a\":\"b\"}", L"{\"other\":\"x\"}"));
    // No trackerId gives three log lines and no thread. A Send is then refused, while UnInitialize
    // still succeeds with nothing to stop.
    EXPECT_EQ(Find(L"Invalid Tracking ID").size(), 1u);
    EXPECT_EQ(Find(L"Missing required parameter: Tracking ID").size(), 1u);
    EXPECT_EQ(Find(L"Failed to initialize options.").size(), 1u);
    EXPECT_TRUE(Find(L"Entering GASender thread").empty());
    EXPECT_FALSE(plugin_->Send(L"{\"ClientId\":\"1\"}"));
    EXPECT_EQ(Find(L"Sender not initialized. Cannot send data.").size(), 1u);
    EXPECT_TRUE(plugin_->UnInitialize());
}

TEST_F(GASenderTest, TextThatIsNotUnicodeIsRefused) {
    ASSERT_TRUE(Initialize());
    std::wstring record = L"{\"ClientId\":\"bad";
    // A lone high surrogate is not valid UTF-16, so the record cannot become UTF-8.
    record.push_back(static_cast<wchar_t>(0xD800));
    record += L"\",\"UniqueId\":\"u9\"}";
    EXPECT_FALSE(plugin_->Send(record));
    EXPECT_EQ(Find(L"The hit (u9) is not valid Unicode text and is dropped").size(), 1u);
    // A lone low surrogate in a raw payload is refused too.
    EXPECT_FALSE(sender_->SendPayload(L"v=1&x=\xDC00"));
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"good\"}"));
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    // Only the valid record reached the collector, and the refused ones did not hold up the queue
    // behind them.
    EXPECT_EQ(collector_->HitCount(), 1u);
}

TEST_F(GASenderTest, TheTransportLogRecordsEachAttemptWhenSwitchedOn) {
    const auto logFile = root_.Path() / "var/lib/Veltra/Trellis/TransportsLog.txt";
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"off\",\"UniqueId\":\"u0\"}"));
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    // With the switch at 0 the logger gets a null stream, and no file is created.
    ASSERT_TRUE(WaitFor([&] { return !Find(L"logStream is null. Not going to log").empty(); }));
    EXPECT_FALSE(std::filesystem::exists(logFile));

    switch_->value = 1;
    collector_->SetAnswer(500);
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"caf\u00e9\",\"UniqueId\":\"u1\"}"));
    ASSERT_TRUE(WaitFor([&] { return collector_->Attempts() >= 2; }));
    collector_->SetAnswer(200);
    // The first post answered 500 and the retry 200, so the file holds one or more Fail lines
    // followed by the Success line.
    ASSERT_TRUE(collector_->WaitForHits(2, 10s));
    plugin_->UnInitialize();

    std::ifstream in(logFile, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);
    const std::string posted = collector_->Hits()[1].body;  // as the collector received it, UTF-8
    const std::string success = lines.back();
    EXPECT_EQ(success.rfind("{\"uniqueId\":\"u1\",\"transports\":[\"ga\"],\"status\":\"Success\",\"timeStamp\":\"", 0),
              0u)
        << success;
    // The Success record's data is exactly the body the collector received, so é appears as its
    // UTF-8 bytes.
    EXPECT_NE(success.find("\"data\":\"" + posted + "\"}"), std::string::npos) << success;
    EXPECT_NE(success.find("cid=caf\xC3\xA9"), std::string::npos);
    // Every line before the last is a failed attempt of u1. The "off" hit wrote nothing.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("\"status\":\"Fail\""), std::string::npos);
    }
}

TEST_F(GASenderTest, TheEndpointIsConfigurableButAlwaysVerified) {
    // A new registry that holds neither an endpoint nor "CABundle".
    auto registry = std::make_shared<Lodestar::Testing::FakeRegistry>();
    services_.registry = registry;
    ASSERT_TRUE(Initialize());
    // With no endpoint configured, the public default collector is used.
    EXPECT_EQ(sender_->Endpoint(), L"https://www.google-analytics.com/collect");
    plugin_->UnInitialize();

    registry->Set(GASender::kEndpointKey, GASender::kEndpointValue, L"http://127.0.0.1/collect");
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(sender_->Endpoint(), L"https://www.google-analytics.com/collect");
    EXPECT_EQ(Find(L"CollectEndpoint http://127.0.0.1/collect is not an https URL").size(), 1u);
    plugin_->UnInitialize();

    // The collector's own certificate is not trusted without "CABundle".
    registry->Set(GASender::kEndpointKey, GASender::kEndpointValue,
                  L"https://127.0.0.1:" + std::to_wstring(collector_->Port()) + L"/collect");
    ASSERT_TRUE(Initialize());
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"1\"}"));
    ASSERT_TRUE(WaitFor([&] { return !Find(L"Send stat failed").empty(); }));
    // Without "CABundle" the collector's certificate fails verification. The sender logs a
    // failure, and no request ever reaches the collector's handler.
    EXPECT_EQ(collector_->Attempts(), 0u);
}

// The hit spool: what a sender could not post is posted by the next one with the same tracking id.
class GASenderSpoolTest : public GASenderTest {
protected:
    // Opens the spool directly with the same folder, tracking id and maximum age, to read what the
    // senders left behind.
    std::vector<CGAHitSpool::StoredHit> Stored() {
        auto spool = CGAHitSpool::Open((root_.Path() / "var/lib/Veltra/Trellis").string(), L"UA-TEST-1",
                                       GASender::kMaxQueueAgeSeconds);
        std::vector<CGAHitSpool::StoredHit> hits;
        if (spool) spool->Load(hits);
        return hits;
    }

    // Releasing both pointers makes the next Initialize build a new sender, which loads the spool.
    void Restart() {
        plugin_.reset();
        sender_.reset();
        ASSERT_TRUE(Initialize());
    }
};

TEST_F(GASenderSpoolTest, HitsLeftQueuedArePostedFirstByTheNextSenderWithTheirQueueTimes) {
    collector_->SetAnswer(503);
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(sender_->SpoolPath(), (root_.Path() / "var/lib/Veltra/Trellis/GAHits-UA-TEST-1.db").string());
    ASSERT_TRUE(
        plugin_->Send(L"{\"ClientId\":\"a\",\"UniqueId\":\"ua\",\"__record.created\":\"" + CreatedAgo(3600s) + L"\"}"));
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"b\",\"UniqueId\":\"ub\"}"));
    // Never tried (the first one keeps failing), and too old to be kept.
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"expired\",\"__record.created\":\"" + CreatedAgo(4h + 60s) + L"\"}"));
    ASSERT_TRUE(WaitFor([&] { return collector_->Attempts() >= 1; }));
    {
        // Another sender of the same property meanwhile: it cannot share the spool.
        GASender other(services_);
        // The configuration is built by hand, with a "dictionary" and a "settings" part, just as
        // the plugin would supply them.
        ASSERT_TRUE(other.Initialize(
            std::make_shared<SenderConfiguration>(std::unordered_map<std::wstring, std::shared_ptr<IConfiguration>>{
                {L"dictionary", std::make_shared<SenderConfiguration>(SenderConfiguration::Values{{L"a", L"b"}})},
                {L"settings",
                 std::make_shared<SenderConfiguration>(SenderConfiguration::Values{{L"trackerId", L"UA-TEST-1"}})}})));
        EXPECT_EQ(other.SpoolPath(), "");
        EXPECT_EQ(Find(L"is in use").size(), 1u);
    }
    plugin_->UnInitialize();

    collector_->SetAnswer(200);
    Restart();
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"c\"}"));
    ASSERT_TRUE(collector_->WaitForHits(3, 10s));
    // Only a and b were kept; the expired hit was not. Both are posted ahead of the new c.
    EXPECT_EQ(Find(L"Queued 2 hit(s) kept from an earlier run").size(), 1u);
    const auto hits = collector_->Hits();
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].Param("cid"), "a");
    EXPECT_EQ(hits[1].Param("cid"), "b");
    EXPECT_EQ(hits[2].Param("cid"), "c");
    // a's queue time still counts from its creation an hour ago, not from the restart.
    EXPECT_GE(std::stoul(hits[0].Param("qt")), 3600000u);
    plugin_->UnInitialize();
    EXPECT_TRUE(Stored().empty());  // posted and expired hits are gone from the spool
}

TEST_F(GASenderSpoolTest, PersistQueueZeroKeepsHitsInMemoryOnly) {
    Mantle::CRegKey key;
    // The persist switch sits under the same registry key as the endpoint, in the registry under
    // the temporary root.
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, GASender::kEndpointKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(GASender::kPersistQueueValue, 0), ERROR_SUCCESS);
    collector_->SetAnswer(503);
    ASSERT_TRUE(Initialize());
    // With the switch at 0 there is no spool, so "lost" lives only in memory and is gone after the
    // restart.
    EXPECT_EQ(sender_->SpoolPath(), "");
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"lost\"}"));
    ASSERT_TRUE(WaitFor([&] { return collector_->Attempts() >= 1; }));
    Restart();
    EXPECT_TRUE(Find(L"kept from an earlier run").empty());
    EXPECT_FALSE(std::filesystem::exists(root_.Path() / "var/lib/Veltra/Trellis/GAHits-UA-TEST-1.db"));

    ASSERT_EQ(key.SetDWORDValue(GASender::kPersistQueueValue, 1), ERROR_SUCCESS);
    // The running sender started without a spool, so "kept" is also held only in memory and
    // disappears at the next restart.
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"kept\"}"));  // queued before the spool existed
    Restart();
    EXPECT_FALSE(sender_->SpoolPath().empty());
    // This sender started with the switch at 1, so "spooled" goes to the spool and is posted by
    // the next sender once answers are 200.
    ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"spooled\"}"));
    Restart();
    collector_->SetAnswer(200);
    ASSERT_TRUE(collector_->WaitForHits(1, 10s));
    plugin_->UnInitialize();
    const auto hits = collector_->Hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Param("cid"), "spooled");
}

// Outages of every kind: hits sent before, during and after arrive exactly once and in order.
struct OutageCase {
    const char* label;
    Lodestar::Collector::CollectFault fault;
};

// Names each parameterised case after its label, both in gtest output and, through the generator
// below, in the test name.
void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.label; }

class GASenderOutageTest : public GASenderTest, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(GASenderOutageTest, EveryHitArrivesOnceAndInOrderWhenItEnds) {
    using Kind = Lodestar::Collector::CollectFault::Kind;
    // Long enough that no post is given up on while the collector takes it, even on a loaded
    // machine (that would post the hit twice, which at-least-once delivery allows but this test
    // counts); the slow fault answers later still.
    services_.requestTimeout = 3s;
    // Keeps the retry pauses short, so the many failed posts during the outage finish quickly.
    pauseScale_ = 0.001f;  // 30 s → 30 ms
    ASSERT_TRUE(Initialize());
    int next = 0;
    auto send = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            ASSERT_TRUE(plugin_->Send(L"{\"ClientId\":\"" + std::to_wstring(next) + L"\",\"UniqueId\":\"h" +
                                      std::to_wstring(next) + L"\"}"));
        }
    };
    send(3);
    // Three hits arrive before the outage starts, which makes the final count of 18 and the cid
    // order 0 … 17 checkable.
    ASSERT_TRUE(collector_->WaitForHits(3, 10s));

    ASSERT_TRUE(collector_->SetFault(GetParam().fault)) << collector_->Error();
    send(10);
    // The outage is felt: several failed posts of the hit at the front.
    ASSERT_TRUE(WaitFor([&] { return Find(L"We couldn't send message (h3)").size() >= 3; }, 60s));
    // Refused connections and TLS failures never reach the handler, so the attempt count is
    // checked only for the other kinds of outage.
    if (GetParam().fault.kind != Kind::Refuse && GetParam().fault.kind != Kind::Tls) {
        // They reach the handler (a request the sender gave up on may be read by the server later).
        EXPECT_TRUE(WaitFor([&] { return collector_->Attempts() >= 6u; })) << collector_->Attempts();
    }
    // Nothing posted during the outage counts as a hit yet.
    EXPECT_EQ(collector_->HitCount(), 3u);

    ASSERT_TRUE(collector_->SetFault({})) << collector_->Error();
    send(5);
    ASSERT_TRUE(collector_->WaitForHits(18, 60s));
    // Waiting for an empty queue makes sure UnInitialize leaves nothing unsent.
    ASSERT_TRUE(WaitFor([&] { return sender_->Queue()->GetState() == QueueEmpty; }));
    plugin_->UnInitialize();
    const auto hits = collector_->Hits();
    ASSERT_EQ(hits.size(), 18u);
    // Each cid matches its position, so every hit arrived exactly once and in the order it was
    // sent.
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].Param("cid"), std::to_string(i));
}

// The slow case answers 503 only after 8 s, longer than the 3 s request timeout set in the test.
INSTANTIATE_TEST_SUITE_P(
    Faults, GASenderOutageTest,
    ::testing::Values(OutageCase{"Refused", {Lodestar::Collector::CollectFault::Kind::Refuse}},
                      OutageCase{"Status500", {Lodestar::Collector::CollectFault::Kind::Status, 500}},
                      OutageCase{"SlowerThanTheTimeOut", {Lodestar::Collector::CollectFault::Kind::Slow, 503, 8s}},
                      OutageCase{"CutMidBody", {Lodestar::Collector::CollectFault::Kind::CutBody}},
                      OutageCase{"TlsFailure", {Lodestar::Collector::CollectFault::Kind::Tls}}),
    [](const auto& info) { return std::string(info.param.label); });
