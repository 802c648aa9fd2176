// The query API: request parsing and its error texts, the JSON answers, execution against the
// aggregator, a request/reply round trip over the real bus library, and requests from several
// threads while records arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "aggregator/API.h"
#include "aggregator/AggregationTypes.h"
#include "aggregator/Aggregator.h"
#include "aggregator/Requests.h"
#include "tests/aggregator/AggregatorTestSupport.h"
#include "tests/hostbinding/BusTestSupport.h"

using namespace Zentra::Analytics;
using namespace Zentra::Analytics::internal;
using Lodestar::Testing::Config;
using Lodestar::Testing::Item;
using Lodestar::Testing::LocalTime;
using Lodestar::Testing::ScopedTimeZone;

namespace {

using namespace std::chrono_literals;

// Each call makes an independent client, with its own MessageBusLib wrapper, over the bus library
// built for the tests. The API and every requester thread below therefore talk over separate
// connections.
std::unique_ptr<Zentra::MessageBusClient> BusClient() {
    auto library = std::make_shared<Zentra::SharedLibrary>(Lodestar::Testing::BuiltBusLibrary());
    return std::make_unique<Zentra::MessageBusClient>(std::make_shared<Zentra::MessageBusLib>(library), nullptr);
}

// Counts the calls that reach it and answers from a fixed table.
class CountingAggregator : public IAggregator {
public:
    // Incremented on every QueryData call and atomic. The tests read it to show that a rejected
    // request never reaches the aggregator, and that execution stops at the first failing
    // parameter.
    std::atomic<int> queries{0};
    // Id whose query fails. The default -1 lets every query succeed here, because no test asks for
    // id -1.
    std::int32_t failFor = -1;
    bool ProcessNewData(const AggregatorRecord&) override { return true; }
    // Adds one point keyed by the requested start, with the id as its value. A parameter with ID 3
    // and Start -5 therefore answers as {"-5":3}. The type, end and zero-filling arguments are
    // ignored.
    std::int32_t QueryData(QueryResult& result, std::int32_t id, std::int32_t, std::int64_t start, std::int64_t,
                           bool) override {
        ++queries;
        // Returns the failure code as a signed 32-bit value and leaves result untouched.
        if (id == failFor) return static_cast<std::int32_t>(0x8001000F);
        result.emplace(start, id);
        return 0;
    }
    std::int32_t QueryAvailable(std::vector<std::int32_t>& ids) override {
        // A fixed list, so QueryAvailable answers {"IDS":[2,9]} whatever was configured.
        ids = {2, 9};
        return 0;
    }
};

// Parses, executes and serializes in one go. The tests rely on ParseRequest returning an object
// for every payload: a malformed one becomes a request whose Execute answers with its error
// instead of querying.
std::wstring Answer(const std::wstring& payload, IAggregator& aggregator) {
    return ParseRequest(payload)->Execute(aggregator)->ToJson();
}

// The fixture supplies Find, which returns the log entries written during the test whose text
// contains the given words.
class RequestTest : public Lodestar::Testing::LoggerTest {};

TEST_F(RequestTest, MalformedRequestsAreAnsweredWithTheirFault) {
    struct Case {
        const wchar_t* payload;
        std::uint32_t code;
        const wchar_t* message;
    };
    // The rows follow the order in which the parser checks a request: Version, Method, Params,
    // then for each parameter ID, Aggregation, Start, End and ZeroFilling. The boundary rows
    // matter. 2147483648 is one past the int32 maximum for ID, and 9223372036854775808 is one past
    // the int64 maximum for Start. Method names are matched case-sensitively, and Version must be
    // the exact string "1.0".
    const Case cases[] = {
        {L"x", 0x8001000F,
         L"Error occurred while parsing input Json payload. RapidJson error code: 3 ,error offset: 0"},
        {LR"({"Version":"1.0",})", 0x8001000F,
         L"Error occurred while parsing input Json payload. RapidJson error code: 4 ,error offset: 17"},
        {L"[]", 0x8001000F, L"\"Version\" field is required; should be a string"},
        {LR"({"Version":1.0,"Method":"QueryAvailable"})", 0x8001000F,
         L"\"Version\" field is required; should be a string"},
        {LR"({"Version":"1.1","Method":"QueryAvailable"})", 0x80010110,
         L"Version is not supported. Input version: 1.1 ,supported version: 1.0"},
        {LR"({"Version":"1.0"})", 0x8001000F, L"\"Method\" field is required; should be a string"},
        {LR"({"Version":"1.0","Method":["QueryData"]})", 0x8001000F,
         L"\"Method\" field is required; should be a string"},
        {LR"({"Version":"1.0","Method":"Foo"})", 0x80010107, L"The request method is not supported. Method: Foo"},
        {LR"({"Version":"1.0","Method":"queryAvailable"})", 0x80010107,
         L"The request method is not supported. Method: queryAvailable"},
        {LR"({"Version":"1.0","Method":"QueryData"})", 0x8001000F, L"\"Params\" field is required; should be an array"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":{}})", 0x8001000F,
         L"\"Params\" field is required; should be an array"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[5]})", 0x8001000F,
         L"\"ID\" field is required (integer) in a parameter for QueryData"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":2147483648}]})", 0x8001000F,
         L"\"ID\" field is required (integer) in a parameter for QueryData"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":"1"}]})", 0x8001000F,
         L"\"ID\" field is required (integer) in a parameter for QueryData"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1}]})", 0x8001000F,
         L"\"Aggregation\" field is required (string) in a parameter for QueryData"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_HOURLY"}]})", 0x8001000F,
         L"Unsupported aggregation type for QueryData. Aggregation: AG_HOURLY"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_DAILY"}]})", 0x8001000F,
         L"\"Start\" field is required in a parameter for QueryData"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_DAILY","Start":1.5}]})",
         0x8001000F, L"Start should be an 64 bit integer in a parameter for QueryData"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_DAILY","Start":9223372036854775808}]})",
         0x8001000F, L"Start should be an 64 bit integer in a parameter for QueryData"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_DAILY","Start":7}]})",
         0x8001000F, L"\"End\" field is required in a parameter for QueryData"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_DAILY","Start":7,"End":"0"}]})",
         0x8001000F, L"End should be an 64 bit integer in a parameter for QueryData"},
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_DAILY","Start":7,"End":0,"ZeroFilling":1}]})",
         0x8001000F, L"ZeroFilling should be true/false in a parameter for QueryData"},
        // The second parameter lacks "End": only its error is answered, nothing is executed.
        {LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_DAILY","Start":7,"End":0},{"ID":2,"Aggregation":"AG_DAILY","Start":7}]})",
         0x8001000F, L"\"End\" field is required in a parameter for QueryData"},
    };
    // Each payload must parse into an invalid request with the listed code and text. It must be
    // answered with an Error object and must leave the aggregator untouched.
    for (const auto& c : cases) {
        const auto request = ParseRequest(c.payload);
        const auto* invalid = dynamic_cast<const CRequest_Invalid*>(request.get());
        ASSERT_NE(invalid, nullptr) << Lodestar::Text::WideToUtf8(c.payload);
        EXPECT_EQ(invalid->Code(), c.code) << Lodestar::Text::WideToUtf8(c.payload);
        EXPECT_EQ(invalid->Message(), c.message) << Lodestar::Text::WideToUtf8(c.payload);
        CountingAggregator aggregator;
        const std::wstring answer = Answer(c.payload, aggregator);
        // rfind at position 0 can only match at the start, so this is a prefix test. The code
        // appears as the signed 32-bit form of the unsigned constant; the full message is compared
        // exactly in the parse check above.
        EXPECT_EQ(
            answer.rfind(L"{\"Error\":" + std::to_wstring(static_cast<std::int32_t>(c.code)) + L",\"ErrMsg\":\"", 0),
            0u)
            << Lodestar::Text::WideToUtf8(answer);
        EXPECT_EQ(aggregator.queries, 0);
    }
}

// The first request hides 100000 nested arrays under the unknown member "x". They are skipped like
// any other ignored value, so QueryAvailable still answers normally. The same brackets alone, with
// no object around them and nothing closing them, end in the parse error, the table's first code
// in signed form.
TEST_F(RequestTest, DeeplyNestedRequestsAreAnsweredWithoutExhaustingTheStack) {
    const std::wstring deep(100'000, L'[');
    CountingAggregator aggregator;
    EXPECT_EQ(Answer(LR"({"Version":"1.0","Method":"QueryAvailable","x":)" + deep + std::wstring(100'000, L']') + L"}",
                     aggregator),
              LR"({"IDS":[2,9]})");
    EXPECT_EQ(Answer(deep, aggregator).rfind(L"{\"Error\":-2147418097,", 0), 0u);
}

TEST_F(RequestTest, ErrorAnswersEscapeTheirTextAndAreLogged) {
    CountingAggregator aggregator;
    // An error answer is exactly one object, with Error before ErrMsg. Each one also writes a
    // single log line that carries the code in braces.
    EXPECT_EQ(Answer(LR"({"Version":"1.0","Method":"Foo"})", aggregator),
              LR"({"Error":-2147417849,"ErrMsg":"The request method is not supported. Method: Foo"})");
    EXPECT_EQ(
        Find(L"Response error occurred: id:{-2147417849}, The request method is not supported. Method: Foo").size(),
        1u);
    // The quotes inside the message come back escaped with a backslash in the JSON text.
    EXPECT_EQ(Answer(LR"({"Version":"1.0"})", aggregator),
              LR"({"Error":-2147418097,"ErrMsg":"\"Method\" field is required; should be a string"})");
}

TEST_F(RequestTest, ParametersAreReadInOrderWithTheirDefaults) {
    // Unknown members are ignored, both at the top level (Extra) and in a parameter (Other).
    // Negative ids and the whole int64 range for Start and End are accepted. A missing ZeroFilling
    // reads as false.
    const auto request = ParseRequest(
        LR"({"Version":"1.0","Method":"QueryData","Extra":1,"Params":[)"
        LR"({"ID":-3,"Aggregation":"AG_NONE","Start":-9223372036854775808,"End":9223372036854775807,"Other":"x"},)"
        LR"({"ID":5,"Aggregation":"AG_TOTAL","Start":0,"End":0,"ZeroFilling":true}]})");
    const auto* query = dynamic_cast<const CRequest_QueryData*>(request.get());
    ASSERT_NE(query, nullptr);
    // Parameters keep their array order and are listed here as id, aggregation, start, end and
    // zero filling.
    EXPECT_EQ(query->Params(),
              (std::vector<CRequest_QueryData::Param>{{-3, AG_NONE, std::numeric_limits<std::int64_t>::min(),
                                                       std::numeric_limits<std::int64_t>::max(), false},
                                                      {5, AG_TOTAL, 0, 0, true}}));
    CountingAggregator aggregator;
    // An empty Params array runs no query and answers with an empty JSON array, not an error.
    EXPECT_EQ(Answer(LR"({"Version":"1.0","Method":"QueryData","Params":[]})", aggregator), L"[]");
    // QueryAvailable ignores Params even when it is not an array, and the order of members in the
    // request does not matter.
    EXPECT_EQ(Answer(LR"({"Method":"QueryAvailable","Version":"1.0","Params":7})", aggregator), LR"({"IDS":[2,9]})");
    // Each parameter is answered in request order with its own ID and Data. Start 6 after End 1 is
    // not refused by the parser; the stub simply echoes the start.
    EXPECT_EQ(
        Answer(
            LR"({"Version":"1.0","Method":"QueryData","Params":[)"
            LR"({"ID":3,"Aggregation":"AG_NONE","Start":-5,"End":1},{"ID":4,"Aggregation":"AG_NONE","Start":6,"End":1}]})",
            aggregator),
        LR"([{"ID":3,"Data":[{"-5":3}]},{"ID":4,"Data":[{"6":4}]}])");
}

TEST_F(RequestTest, AFailingQueryDiscardsTheResultsBeforeIt) {
    CountingAggregator aggregator;
    // With failFor 4, the second of three parameters fails. The answer carries only the error
    // naming id 4, and the result already gathered for id 3 is dropped. Id 5 is never queried, so
    // exactly two calls reach the aggregator.
    aggregator.failFor = 4;
    EXPECT_EQ(
        Answer(
            LR"({"Version":"1.0","Method":"QueryData","Params":[)"
            LR"({"ID":3,"Aggregation":"AG_NONE","Start":1,"End":2},{"ID":4,"Aggregation":"AG_NONE","Start":1,"End":2},)"
            LR"({"ID":5,"Aggregation":"AG_NONE","Start":1,"End":2}]})",
            aggregator),
        LR"({"Error":-2147418097,"ErrMsg":"QueryData failed for id: 4, please check data aggregator logs for details"})");
    EXPECT_EQ(aggregator.queries, 2);
}

class ApiTest : public Lodestar::Testing::AggregatorTest {
protected:
    // A fixed zone makes the times from LocalTime, and with them the daily buckets, the same on
    // every machine.
    ScopedTimeZone zone_{Lodestar::Testing::kEasternZone};
};

TEST_F(ApiTest, AnswersFromTheAggregator) {
    // Each item matches records by one Action value. Item 5 counts per day, and items 2 and 9 keep
    // all-time totals.
    WriteConfig(Config({Item(2, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"a"})"),
                        Item(5, "AG_DAILY", "HT_FOREVER", 0, "", R"({"Action":"view"})"),
                        Item(9, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"b"})")}));
    CAPI api(nullptr, Make());
    // A configured id appears in QueryAvailable only once a record has reached it, so the list
    // starts empty even with three items.
    EXPECT_EQ(api.Answer(LR"({"Version":"1.0","Method":"QueryAvailable"})"), LR"({"IDS":[]})");
    // ProcessData returns 0 for each accepted record. DATestTime gives a record its time; the
    // second record has none.
    EXPECT_EQ(api.ProcessData({{L"Action", L"b"}, {L"DATestTime", L"5"}}), 0u);
    EXPECT_EQ(api.ProcessData({{L"Action", L"a"}}), 0u);
    const std::int64_t first = LocalTime(2024, 5, 6), second = LocalTime(2024, 5, 7);
    EXPECT_EQ(api.ProcessData({{L"Action", L"view"}, {L"DATestTime", std::to_wstring(first + 3600)}}), 0u);
    // Records arrived for 9, then 2, then 5, yet the ids come back in ascending order.
    EXPECT_EQ(api.Answer(LR"({"Version":"1.0","Method":"QueryAvailable"})"), LR"({"IDS":[2,5,9]})");
    // A daily query with zero filling over two days with one event on the first.
    EXPECT_EQ(
        api.Answer(LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":5,"Aggregation":"AG_DAILY","Start":)" +
                   std::to_wstring(first) + L",\"End\":" + std::to_wstring(LocalTime(2024, 5, 8)) +
                   L",\"ZeroFilling\":true}]}"),
        L"[{\"ID\":5,\"Data\":[{\"" + std::to_wstring(first) + L"\":1},{\"" + std::to_wstring(second) + L"\":0}]}]");
    // An id with neither configuration nor data answers with an empty series, not an error.
    EXPECT_EQ(
        api.Answer(
            LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":4,"Aggregation":"AG_DAILY","Start":1,"End":2}]})"),
        LR"([{"ID":4,"Data":[]}])");
    // Start 1001 after End 0 on a daily series makes the aggregator fail. The API turns that into
    // the QueryData failure naming the id, with no data for the request.
    EXPECT_EQ(
        api.Answer(
            LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":5,"Aggregation":"AG_DAILY","Start":1001,"End":0}]})"),
        LR"({"Error":-2147418097,"ErrMsg":"QueryData failed for id: 5, please check data aggregator logs for details"})");
}

TEST_F(ApiTest, WithoutConfigurationOrClient) {
    // Without a configuration file the aggregator cannot initialize. The API is still built, logs
    // both pointers, and answers every call with an error code.
    CAPI api(nullptr, Make());  // no DAConfig.json
    EXPECT_EQ(Find(L"Failed to initialize Aggregator API, msg bus instance: {0x0}, aggregator: {0x").size(), 1u);
    EXPECT_FALSE(api.Subscribed());
    // Records are refused with 0x80000002 in this state.
    EXPECT_EQ(api.ProcessData({{L"Action", L"a"}}), 0x80000002u);
    // QueryAvailable fails with its own code, which differs from the parse error code used in the
    // table above.
    EXPECT_EQ(
        api.Answer(LR"({"Version":"1.0","Method":"QueryAvailable"})"),
        LR"({"Error":-2147417851,"ErrMsg":"QueryAvailable failed please check data aggregator logs for details"})");
    // OnMessage also fails here, returning 0x800000FF even for a message sent to the API's own
    // name.
    EXPECT_EQ(api.OnMessage(Zentra::Message::create(L"Data_Aggregator", L"x", L"{}")), 0x800000FFu);
}

TEST_F(ApiTest, ARequestOverTheBusGetsItsReply) {
    WriteConfig(Config({Item(2, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"a"})")}));
    // The API gets its own bus client and is already subscribed to Data_Aggregator when the
    // constructor returns.
    auto api = std::make_unique<CAPI>(BusClient(), Make());
    ASSERT_TRUE(api->Subscribed());
    EXPECT_EQ(Find(L"DataAggregator API subscribed to Data_Aggregator").size(), 1u);
    // One record at time 77 for item 2, before any request is made.
    api->ProcessData({{L"Action", L"a"}, {L"DATestTime", L"77"}});

    auto requester = BusClient();
    Lodestar::Testing::Inbox copies;
    // The requester also subscribes to the reply's name, so the test can check that the reply is
    // delivered as an ordinary message as well.
    ASSERT_EQ(requester->subscribe(L"Data_Aggregator_Resp", copies.Callback()), 0u);
    std::shared_ptr<Zentra::Reply> reply;
    // request hands back a Reply handle. waitFor then blocks until the answer arrives or 30 s
    // pass.
    ASSERT_EQ(
        requester->request(
            Zentra::Message::create(
                L"Data_Aggregator", L"tester",
                LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":2,"Aggregation":"AG_TOTAL","Start":0,"End":0}]})"),
            reply, 10s),
        0u);
    ASSERT_EQ(reply->waitFor(30s), Zentra::ReplyReceived);
    EXPECT_EQ(reply->message()->name(), L"Data_Aggregator_Resp");
    EXPECT_EQ(reply->message()->sender(), L"Data_Aggregator_Server");
    // AG_TOTAL with Start 0 and End 0 answers with the single total, keyed by the record's time
    // 77, with a count of 1.
    EXPECT_EQ(reply->message()->payload(), LR"([{"ID":2,"Data":[{"77":1}]}])");
    // Subscribers of the reply's name see it as an ordinary message too.
    const auto seen = copies.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->payload(), LR"([{"ID":2,"Data":[{"77":1}]}])");
    // Both directions are logged with their payloads; Find matches only the leading part of each
    // line.
    EXPECT_EQ(Find(L"DataAggregator API received message with user data: {\"Version\":\"1.0\"").size(), 1u);
    EXPECT_EQ(Find(L"DataAggregator API replying with user data: [{\"ID\":2").size(), 1u);

    // Once the API is gone nobody answers, and the aggregator has saved its data.
    api.reset();
    // Destroying the API wrote the aggregator's data file and removed the subscription, so the new
    // request finds no subscriber at all.
    EXPECT_TRUE(std::filesystem::exists(DataFile()));
    EXPECT_EQ(requester->request(Zentra::Message::create(L"Data_Aggregator", L"tester", L"{}"), reply, 10s),
              MODULE_STATUS_NO_SUBSCRIBERS);
}

// Requests from several threads while records arrive: every request is answered with a document
// whose total never goes backwards. Run under ThreadSanitizer too.
TEST_F(ApiTest, RequestsFromSeveralThreadsWhileRecordsArrive) {
    // Both items count the same Action: item 1 as an all-time total, and item 2 per day with a
    // three-day history.
    WriteConfig(Config({Item(1, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"a"})"),
                        Item(2, "AG_DAILY", "HT_BYDAYS", 3, "", R"({"Action":"a"})")}));
    auto api = std::make_unique<CAPI>(BusClient(), Make());
    ASSERT_TRUE(api->Subscribed());
    // 400 records race against 3 threads of 40 requests each, so 120 answers are expected.
    constexpr int kRecords = 400, kThreads = 3, kRequests = 40;
    // Records get consecutive times one second apart, starting at 1700000000.
    std::thread script([&] {
        for (int i = 0; i < kRecords; ++i)
            api->ProcessData({{L"Action", L"a"}, {L"DATestTime", std::to_wstring(1700000000 + i)}});
    });
    std::atomic<int> answered{0};
    std::vector<std::thread> requesters;
    for (int t = 0; t < kThreads; ++t) {
        requesters.emplace_back([&] {
            // Each requester has its own client and sends its requests one after another, so the
            // totals it sees must never go down.
            auto client = BusClient();
            std::int64_t previous = -1;
            for (int i = 0; i < kRequests; ++i) {
                std::shared_ptr<Zentra::Reply> reply;
                // A request that cannot be sent, or gets no answer within 60 s, fails the thread
                // at once.
                if (client->request(
                        Zentra::Message::create(
                            L"Data_Aggregator", L"tester",
                            LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_TOTAL","Start":0,"End":0},{"ID":2,"Aggregation":"AG_DAILY","Start":0,"End":1800000000}]})"),
                        reply, 30s) != 0 ||
                    reply->waitFor(60s) != Zentra::ReplyReceived) {
                    ADD_FAILURE() << "no answer";
                    return;
                }
                const std::wstring& text = reply->message()->payload();
                // Every reply must start with the fixed 17-character opening of item 1's series.
                // Anything else, such as an error object, is a failure.
                if (text.rfind(L"[{\"ID\":1,\"Data\":[", 0) == 0) {
                    // [{"ID":1,"Data":[{"1700000000":n}]}...] or an empty series before the first record.
                    const auto colon = text.find(L"\":", 18);
                    const std::int64_t total = colon == std::wstring::npos ? 0 : std::stoll(text.substr(colon + 2));
                    EXPECT_GE(total, previous);
                    previous = total;
                    ++answered;
                } else {
                    ADD_FAILURE() << Lodestar::Text::WideToUtf8(text);
                }
            }
        });
    }
    // Both the record thread and the requesters must finish before the final total is checked.
    script.join();
    for (auto& r : requesters) r.join();
    EXPECT_EQ(answered, kThreads * kRequests);
    // Once all records are in, item 1 holds all 400 under the key of the first record's time.
    EXPECT_EQ(
        api->Answer(
            LR"({"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_TOTAL","Start":0,"End":0}]})"),
        L"[{\"ID\":1,\"Data\":[{\"1700000000\":" + std::to_wstring(kRecords) + L"}]}]");
}

}  // namespace
