// CAggregator: matching, values, the six aggregation types in local time (a zone with daylight
// saving included), history trimming, queries with ranges, "last x" and zero filling, the
// not-initialised and memory-only states, and the saver thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "aggregator/AggregationTypes.h"
#include "aggregator/Aggregator.h"
#include "aggregator/AggregatorStatus.h"
#include "aggregator/DASerializer.h"
#include "aggregator/LocalTime.h"
#include "tests/aggregator/AggregatorTestSupport.h"

using namespace Zentra::Analytics;
using Lodestar::Testing::Config;
using Lodestar::Testing::Item;
using Lodestar::Testing::kEasternZone;
using Lodestar::Testing::LocalTime;
using Lodestar::Testing::ScopedTimeZone;

namespace {

using Points = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Tests for CAggregator. Each test writes a DAConfig.json of items (id, aggregation, history,
// value field, conditions), builds an aggregator that reads it when constructed, feeds records
// through ProcessNewData, then reads series back through QueryData and checks both the points and
// the log lines captured by Find. A record's DATestTime sets its time, and the fixture clock
// supplies "now" for "last x" queries and history cutoffs. LocalAggregatorTest runs under US
// Eastern rules so that LocalTime gives the same local midnights the aggregator uses. kInvalid is
// the status every rejected query is expected to return.
constexpr std::int32_t kInvalid = static_cast<std::int32_t>(0x8001000F);

// Value is added only when non-empty, so the default gives a record with no Value field at all; a
// record with no DATestTime has to be built as a map directly.
AggregatorRecord Record(const std::wstring& action, std::int64_t time, const std::wstring& value = L"") {
    AggregatorRecord record{{L"Action", action}, {L"DATestTime", std::to_wstring(time)}};
    if (!value.empty()) record[L"Value"] = value;
    return record;
}

// Query turns the QueryResult into (time, value) pairs so whole answers compare with one
// EXPECT_EQ.
class AggregatorTestBase : public Lodestar::Testing::AggregatorTest {
protected:
    // Runs a query; the status goes to `status`.
    Points Query(CAggregator& aggregator, std::int32_t id, std::int32_t type, std::int64_t start, std::int64_t end,
                 bool zeroFilling = false, std::int32_t* status = nullptr) {
        QueryResult result;
        const std::int32_t s = aggregator.QueryData(result, id, type, start, end, zeroFilling);
        if (status != nullptr) *status = s;
        // Without a status pointer any non-zero status fails the test; with one, the caller checks
        // the status itself, which is how rejected queries are tested.
        EXPECT_TRUE(status != nullptr || s == 0) << "status " << s;
        return Points(result.begin(), result.end());
    }
};

class LocalAggregatorTest : public AggregatorTestBase {
protected:
    // A member, so TZ is set before the test body calls Make and restored when the fixture is
    // destroyed.
    ScopedTimeZone zone_{kEasternZone};
};

// A count item, because the field is empty. The first three records are at 00:00:30, 12:00 and
// 23:59:59 on May 6 and share the bucket at local midnight; a record exactly at midnight on May 7
// opens the next day.
TEST_F(LocalAggregatorTest, RecordsOfOneLocalDayShareOnePoint) {
    WriteConfig(Config({Item(1, "AG_DAILY", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    auto aggregator = Make();
    for (auto t : {LocalTime(2024, 5, 6, 0, 0, 30), LocalTime(2024, 5, 6, 12), LocalTime(2024, 5, 6, 23, 59, 59),
                   LocalTime(2024, 5, 7)}) {
        EXPECT_TRUE(aggregator->ProcessNewData(Record(L"view", t)));
    }
    EXPECT_EQ(Query(*aggregator, 1, AG_DAILY, LocalTime(2024, 5, 1), LocalTime(2024, 6, 1)),
              (Points{{LocalTime(2024, 5, 6), 3}, {LocalTime(2024, 5, 7), 1}}));
}

TEST_F(LocalAggregatorTest, DailyBucketsFollowDaylightSavingChanges) {
    WriteConfig(Config({Item(1, "AG_DAILY", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    auto aggregator = Make();
    // 2024-03-10 has 23 hours here, 2024-11-03 has 25.
    const std::int64_t springDay = LocalTime(2024, 3, 10), nextDay = LocalTime(2024, 3, 11);
    // Guards the zone setup. If TZ were ignored the day would be 24 hours long and every
    // expectation below would be wrong.
    ASSERT_EQ(nextDay - springDay, 23 * 3600);
    // 02:00 to 03:00 does not exist on March 10, so 01:30 and 03:30 are two hours apart. Mar 9
    // 23:30 falls on the 9th, the 10th gets three records (01:30, 03:30, 23:30), and Mar 11 00:30
    // falls on the 11th.
    for (auto t : {LocalTime(2024, 3, 9, 23, 30), LocalTime(2024, 3, 10, 1, 30), LocalTime(2024, 3, 10, 3, 30),
                   LocalTime(2024, 3, 10, 23, 30), LocalTime(2024, 3, 11, 0, 30)}) {
        aggregator->ProcessNewData(Record(L"view", t));
    }
    // 01:30 occurs twice on 2024-11-03 (05:30 and 06:30 UTC): both belong to that day.
    const std::int64_t fallDay = LocalTime(2024, 11, 3);
    ASSERT_EQ(LocalTime(2024, 11, 4) - fallDay, 25 * 3600);
    aggregator->ProcessNewData(Record(L"view", 1730611800));  // 2024-11-03 05:30 UTC
    aggregator->ProcessNewData(Record(L"view", 1730615400));  // 2024-11-03 06:30 UTC
    aggregator->ProcessNewData(Record(L"view", LocalTime(2024, 11, 3, 23, 59, 59)));
    // Start 0 with a non-zero end is an explicit range, so the buckets of both changes come back
    // in time order.
    EXPECT_EQ(Query(*aggregator, 1, AG_DAILY, 0, LocalTime(2025, 1, 1)),
              (Points{{LocalTime(2024, 3, 9), 1}, {springDay, 3}, {nextDay, 1}, {fallDay, 3}}));

    // Zero filling counts local days back across the change.
    SetNow(LocalTime(2024, 3, 12, 12));
    // With end 0, the start 4 is a count of local days ending at now (Mar 12 12:00): Mar 9, 10, 11
    // and 12. Zero filling adds Mar 12 with 0.
    EXPECT_EQ(Query(*aggregator, 1, AG_DAILY, 4, 0, true),
              (Points{{LocalTime(2024, 3, 9), 1}, {springDay, 3}, {nextDay, 1}, {LocalTime(2024, 3, 12), 0}}));
    // Weeks and months start at local midnight too.
    EXPECT_EQ(Query(*aggregator, 1, AG_WEEKLY, LocalTime(2024, 3, 1), LocalTime(2024, 3, 31)),
              (Points{{LocalTime(2024, 3, 3), 1}, {springDay, 4}}));
    // The daily series read as months: March gets 1 + 3 + 1 = 5 and November gets 3, each at the
    // first of its month.
    EXPECT_EQ(Query(*aggregator, 1, AG_MONTHLY, 0, LocalTime(2025, 1, 1)),
              (Points{{LocalTime(2024, 3, 1), 5}, {LocalTime(2024, 11, 1), 3}}));
}

// Built on the base fixture, so no zone is active until this test sets one; BucketStart reads TZ
// when it is called.
TEST_F(AggregatorTestBase, TheTimeZoneDecidesTheLocalDay) {
    WriteConfig(Config({Item(1, "AG_DAILY", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    const std::int64_t t = 1710041400;  // 2024-03-10 03:30 UTC, 22:30 of the 9th in New York
    {
        ScopedTimeZone utc("UTC0");
        EXPECT_EQ(BucketStart(t, AG_DAILY), 1710028800);  // 2024-03-10 00:00 UTC
    }
    ScopedTimeZone eastern(kEasternZone);
    EXPECT_EQ(BucketStart(t, AG_DAILY), 1709960400);  // 2024-03-09 00:00 EST
    // Made after the eastern zone is set, so the record lands in the bucket of Mar 9 EST. The end
    // is t + 1 because ranges exclude their end.
    auto aggregator = Make();
    aggregator->ProcessNewData(Record(L"view", t));
    EXPECT_EQ(Query(*aggregator, 1, AG_DAILY, 0, t + 1), (Points{{1709960400, 1}}));
}

TEST_F(LocalAggregatorTest, BucketAndRangeStarts) {
    const std::int64_t friday = LocalTime(2024, 5, 10, 15, 30);
    // Types without calendar buckets return the time itself.
    EXPECT_EQ(BucketStart(friday, AG_NONE), friday);
    EXPECT_EQ(BucketStart(friday, AG_BYSECOND), friday);
    EXPECT_EQ(BucketStart(friday, AG_TOTAL), friday);
    EXPECT_EQ(BucketStart(friday, AG_DAILY), LocalTime(2024, 5, 10));
    // Friday May 10 falls in the week beginning Sunday May 5.
    EXPECT_EQ(BucketStart(friday, AG_WEEKLY), LocalTime(2024, 5, 5));
    EXPECT_EQ(BucketStart(friday, AG_MONTHLY), LocalTime(2024, 5, 1));
    EXPECT_EQ(RangeStartForLast(AG_BYSECOND, friday, 30), friday - 30);
    // The current bucket counts as one of the last x. Twelve days therefore start eleven days
    // before May 10, on Apr 29, and three months go back to Mar 1.
    EXPECT_EQ(RangeStartForLast(AG_DAILY, friday, 1), LocalTime(2024, 5, 10));
    EXPECT_EQ(RangeStartForLast(AG_DAILY, friday, 12), LocalTime(2024, 4, 29));
    EXPECT_EQ(RangeStartForLast(AG_WEEKLY, friday, 2), LocalTime(2024, 4, 28));
    EXPECT_EQ(RangeStartForLast(AG_MONTHLY, friday, 3), LocalTime(2024, 3, 1));
    // The count of months crosses the year: May, Apr, Mar, Feb, Jan, Dec gives Dec 1 2023.
    EXPECT_EQ(RangeStartForLast(AG_MONTHLY, friday, 6), LocalTime(2023, 12, 1));
    // AG_TOTAL has no buckets, so "last 3" starts at now.
    EXPECT_EQ(RangeStartForLast(AG_TOTAL, friday, 3), friday);
    // At midnight itself the current bucket is the day that just ended.
    EXPECT_EQ(RangeStartForLast(AG_DAILY, LocalTime(2024, 5, 10), 1), LocalTime(2024, 5, 9));
}

TEST_F(LocalAggregatorTest, ATotalKeepsTheTimeOfItsFirstRecord) {
    WriteConfig(Config({Item(2, "AG_TOTAL", "HT_FOREVER", 0, "Value", R"({"Action":"buy"})")}));
    auto aggregator = Make();
    // The sum is 5 + 7 - 2 = 10, and the point keeps 1000, the time of the first record, not of
    // the last.
    aggregator->ProcessNewData(Record(L"buy", 1000, L"5"));
    aggregator->ProcessNewData(Record(L"buy", 2000, L"7"));
    aggregator->ProcessNewData(Record(L"buy", 3000, L"-2"));
    EXPECT_EQ(Query(*aggregator, 2, AG_TOTAL, 0, 0), (Points{{1000, 10}}));
    EXPECT_NE(Find(L"QueryData(2, AG_TOTAL, 0, 0) returning all data since install/first occurrence").size(), 0u);
    // The start is inclusive: [1000, 1001) holds the total's time.
    EXPECT_EQ(Query(*aggregator, 2, AG_TOTAL, 1000, 1001), (Points{{1000, 10}}));
    // A range that misses the total answers {0, 0} rather than an empty result.
    EXPECT_EQ(Query(*aggregator, 2, AG_TOTAL, 1001, 5000), (Points{{0, 0}}));  // no point at or after the start
    EXPECT_EQ(Query(*aggregator, 2, AG_TOTAL, 0, 1000), (Points{{0, 0}}));     // no point before the end
    std::int32_t status = 0;
    // Equal start and end (5, 5) is not a range: no points, kInvalid, and a validation log line.
    EXPECT_TRUE(Query(*aggregator, 2, AG_TOTAL, 5, 5, false, &status).empty());
    EXPECT_EQ(status, kInvalid);
    EXPECT_EQ(Find(L"Failed to validate time range data - t_from {[5s] ").size(), 1u);
}

TEST_F(LocalAggregatorTest, TotalsOverARangeSumThePointsInIt) {
    WriteConfig(Config({Item(3, "AG_NONE", "HT_FOREVER", 0, "Value", R"({"Action":"buy"})")}));
    auto aggregator = Make();
    for (auto [t, v] : Points{{100, 1}, {200, 2}, {300, 4}, {400, 8}}) {
        aggregator->ProcessNewData(Record(L"buy", t, std::to_wstring(v)));
    }
    // Raw points read as a total over [150, 400): 200 and 300 are inside, giving 2 + 4 = 6 stamped
    // at 200; 400 is excluded because the end is exclusive.
    EXPECT_EQ(Query(*aggregator, 3, AG_TOTAL, 150, 400), (Points{{200, 6}}));
    EXPECT_EQ(Query(*aggregator, 3, AG_TOTAL, 210, 290), (Points{{300, 0}}));  // points around, none inside
    // Start and end both 0 total the whole series: 1 + 2 + 4 + 8 = 15 at 100.
    EXPECT_EQ(Query(*aggregator, 3, AG_TOTAL, 0, 0), (Points{{100, 15}}));
}

TEST_F(LocalAggregatorTest, RawPointsAreTrimmedToTheirCount) {
    // [CURRENT_TIME] makes each value the record's own time, and HT_BYCOUNT 2 keeps at most two
    // points.
    WriteConfig(Config({Item(3, "AG_NONE", "HT_BYCOUNT", 2, "[CURRENT_TIME]", R"({"Action":"view"})")}));
    auto aggregator = Make();
    aggregator->ProcessNewData(Record(L"view", 100));
    aggregator->ProcessNewData(Record(L"view", 200));
    EXPECT_TRUE(Find(L"Removed").empty());
    // The third point goes over the limit, so the oldest one (100) is removed and logged.
    aggregator->ProcessNewData(Record(L"view", 300));
    EXPECT_EQ(Find(L"Removed 1 entries from beginning as the size exceeds the limit").size(), 1u);
    // With end 0 the start 10 is a count of the newest raw points; only two are left.
    EXPECT_EQ(Query(*aggregator, 3, AG_NONE, 10, 0), (Points{{200, 200}, {300, 300}}));
}

TEST_F(LocalAggregatorTest, LongRunsOfTrimmingKeepTheNewestPoints) {
    WriteConfig(Config({Item(3, "AG_NONE", "HT_BYCOUNT", 100, "Value", R"({"Action":"view"})")}));
    auto aggregator = Make();
    // Times 1000..1999 carry values 0..999. With a limit of 100, only times 1900..1999 remain.
    for (int i = 0; i < 1000; ++i) aggregator->ProcessNewData(Record(L"view", 1000 + i, std::to_wstring(i)));
    const Points points = Query(*aggregator, 3, AG_NONE, 1000, 0);
    ASSERT_EQ(points.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(points[i], (std::pair<std::int64_t, std::int64_t>{1900 + i, 900 + i}));
    // The point is placed in time order after the stored point at 1950, and trimming then drops
    // the oldest point, 1900.
    aggregator->ProcessNewData(Record(L"view", 1950, L"-1"));  // an older time goes in its place
    EXPECT_EQ(Query(*aggregator, 3, AG_NONE, 1950, 1951), (Points{{1950, 950}, {1950, -1}}));
    // That removal is why the series now starts at 1901.
    EXPECT_EQ(Query(*aggregator, 3, AG_NONE, 1000, 0).front().first, 1901);
}

TEST_F(LocalAggregatorTest, DayHistoryKeepsWhatFollowsTheCutoff) {
    WriteConfig(Config({Item(4, "AG_DAILY", "HT_BYDAYS", 2, "", R"({"Action":"view"})")}));
    // Now is May 10 15:00, so two days before today's midnight is May 8 00:00; the points of May
    // 5, 6 and 7 fall before it and are dropped.
    SetNow(LocalTime(2024, 5, 10, 15));
    auto aggregator = Make();
    for (int day = 5; day <= 10; ++day) aggregator->ProcessNewData(Record(L"view", LocalTime(2024, 5, day, 9)));
    // The cutoff is two days before today's local midnight, by the real clock.
    EXPECT_EQ(Query(*aggregator, 4, AG_DAILY, 0, LocalTime(2024, 6, 1)),
              (Points{{LocalTime(2024, 5, 8), 1}, {LocalTime(2024, 5, 9), 1}, {LocalTime(2024, 5, 10), 1}}));
}

TEST_F(LocalAggregatorTest, ASeriesReadsAsItsOwnOrACoarserAggregation) {
    // Item 1 sums Value by day; item 2 counts by week.
    WriteConfig(Config({Item(1, "AG_DAILY", "HT_FOREVER", 0, "Value", R"({"Action":"view"})"),
                        Item(2, "AG_WEEKLY", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    auto aggregator = Make();
    const Points data{{LocalTime(2024, 5, 4, 10), 1},  // Saturday
                      {LocalTime(2024, 5, 5, 10), 2},  // Sunday
                      {LocalTime(2024, 5, 6, 10), 4},
                      {LocalTime(2024, 5, 12, 10), 8}};
    for (auto [t, v] : data) aggregator->ProcessNewData(Record(L"view", t, std::to_wstring(v)));
    const std::int64_t from = LocalTime(2024, 4, 1), to = LocalTime(2024, 6, 1);
    // Saturday May 4 belongs to the week of Sunday Apr 28. The week of May 5 sums 2 + 4 = 6, and
    // May 12 starts its own week with 8.
    EXPECT_EQ(Query(*aggregator, 1, AG_WEEKLY, from, to),
              (Points{{LocalTime(2024, 4, 28), 1}, {LocalTime(2024, 5, 5), 6}, {LocalTime(2024, 5, 12), 8}}));
    EXPECT_EQ(Query(*aggregator, 1, AG_MONTHLY, from, to), (Points{{LocalTime(2024, 5, 1), 15}}));
    // The total is 1 + 2 + 4 + 8 = 15, stamped with the first bucket's start, local midnight of
    // May 4, not the record's 10:00.
    EXPECT_EQ(Query(*aggregator, 1, AG_TOTAL, 0, 0), (Points{{LocalTime(2024, 5, 4), 15}}));

    // Rejected readings: a weekly series as daily or monthly, a daily series as finer AG_NONE or
    // AG_BYSECOND, and the values 6 and -1.
    for (auto [id, type] : std::vector<std::pair<int, int>>{
             {2, AG_DAILY}, {2, AG_MONTHLY}, {1, AG_NONE}, {1, AG_BYSECOND}, {1, 6}, {1, -1}}) {
        // Clears the captured log so that each case must log its own line exactly once.
        ClearRecords();
        std::int32_t status = 0;
        EXPECT_TRUE(Query(*aggregator, id, type, from, to, false, &status).empty());
        EXPECT_EQ(status, kInvalid) << id << " as " << type;
        EXPECT_EQ(Find(L"Failed to validate aggregate type for id {" + std::to_wstring(id) + L"}, type {" +
                       std::to_wstring(type) + L"}")
                      .size(),
                  1u);
    }
}

TEST_F(LocalAggregatorTest, TheLastDaysWithZeroFilling) {
    WriteConfig(Config({Item(1, "AG_DAILY", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    // The clock is set before Make, so now is May 10 15:00 for the "last x" queries.
    SetNow(LocalTime(2024, 5, 10, 15));
    auto aggregator = Make();
    for (auto t :
         {LocalTime(2024, 5, 1, 8), LocalTime(2024, 5, 6, 8), LocalTime(2024, 5, 10, 8), LocalTime(2024, 5, 10, 9)}) {
        aggregator->ProcessNewData(Record(L"view", t));
    }
    Points expected;
    // Last 7 days from May 10: May 4..10. May 6 has one record and May 10 has two. May 1 is
    // outside the span.
    for (int day = 4; day <= 10; ++day)
        expected.emplace_back(LocalTime(2024, 5, day), day == 6 ? 1 : day == 10 ? 2 : 0);
    EXPECT_EQ(Query(*aggregator, 1, AG_DAILY, 7, 0, true), expected);
    EXPECT_EQ(Query(*aggregator, 1, AG_DAILY, 7, 0, false),
              (Points{{LocalTime(2024, 5, 6), 1}, {LocalTime(2024, 5, 10), 2}}));
    // Weeks and months the same way.
    EXPECT_EQ(Query(*aggregator, 1, AG_WEEKLY, 2, 0, true),
              (Points{{LocalTime(2024, 4, 28), 1}, {LocalTime(2024, 5, 5), 3}}));
    // Two months: April has no records and is filled with 0; May has all 4.
    EXPECT_EQ(Query(*aggregator, 1, AG_MONTHLY, 2, 0, true),
              (Points{{LocalTime(2024, 4, 1), 0}, {LocalTime(2024, 5, 1), 4}}));

    // With zero filling, 0 is rejected along with values outside 0..1000, even though the message
    // names 0 as a bound.
    for (std::int64_t x : {std::int64_t{1001}, std::int64_t{0}, std::int64_t{-3}}) {
        ClearRecords();
        std::int32_t status = 0;
        EXPECT_TRUE(Query(*aggregator, 1, AG_DAILY, x, 0, true, &status).empty());
        EXPECT_EQ(status, kInvalid);
        EXPECT_EQ(Find(L"Invalid range for last 'x' time units, where x=" + std::to_wstring(x) +
                       L", must be between 0 and 1000")
                      .size(),
                  1u);
    }
}

TEST_F(LocalAggregatorTest, AnIdWithoutDataAnswersNothingOrZeroes) {
    WriteConfig(Config({Item(1, "AG_DAILY", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    SetNow(LocalTime(2024, 5, 10, 15));
    auto aggregator = Make();
    // Starts non-empty so the test can show that a missing id leaves the result untouched while
    // still returning 0.
    QueryResult result{{1, 1}};
    EXPECT_EQ(aggregator->QueryData(result, 42, AG_DAILY, 3, 0, false), 0);
    EXPECT_EQ(result, (QueryResult{{1, 1}}));
    EXPECT_EQ(Find(L"Failed to find data for id {42}, type {AG_DAILY}").size(), 1u);
    // Zero filling still answers for an unknown id: the three local days up to May 10, all 0.
    EXPECT_EQ(Query(*aggregator, 42, AG_DAILY, 3, 0, true),
              (Points{{LocalTime(2024, 5, 8), 0}, {LocalTime(2024, 5, 9), 0}, {LocalTime(2024, 5, 10), 0}}));
    // AG_TOTAL has no buckets to fill, so the flag is ignored and logged and the result stays
    // empty.
    EXPECT_TRUE(Query(*aggregator, 42, AG_TOTAL, 3, 0, true).empty());
    EXPECT_EQ(Find(L"filling zero is ignored for type AG_TOTAL").size(), 1u);
    std::int32_t status = 0;
    Query(*aggregator, 42, AG_DAILY, 2000, 0, true, &status);
    EXPECT_EQ(status, kInvalid);
    EXPECT_EQ(Find(L"Invalid range for last 'x' time units, where x=2000, must be between 0 and 1000").size(), 1u);
}

TEST_F(LocalAggregatorTest, RawPointsByRangeAndByCount) {
    WriteConfig(Config({Item(3, "AG_NONE", "HT_FOREVER", 0, "Value", R"({"Action":"view"})")}));
    auto aggregator = Make();
    // Records arrive out of order, and two share time 200.
    for (auto [t, v] : Points{{300, 3}, {100, 1}, {200, 2}, {200, 20}, {400, 4}}) {
        aggregator->ProcessNewData(Record(L"view", t, std::to_wstring(v)));
    }
    // Answers come in time order. Equal times keep their arrival order (2 then 20), and the range
    // [200, 400) leaves out 400.
    EXPECT_EQ(Query(*aggregator, 3, AG_NONE, 200, 400), (Points{{200, 2}, {200, 20}, {300, 3}}));
    EXPECT_EQ(Query(*aggregator, 3, AG_NONE, 2, 0), (Points{{300, 3}, {400, 4}}));
    // Only the raw-count path accepts a negative count, as "all"; zero filling refuses one.
    EXPECT_EQ(Query(*aggregator, 3, AG_NONE, -1, 0).size(), 5u);  // a negative count takes all
    // Start and end both 0 give nothing for raw points, unlike AG_TOTAL, which then answers the
    // whole series. A start after the end is also empty but still has status 0.
    EXPECT_TRUE(Query(*aggregator, 3, AG_NONE, 0, 0).empty());
    EXPECT_TRUE(Query(*aggregator, 3, AG_NONE, 400, 100).empty());
    // AG_BYSECOND sums points that share a second: 200 becomes 2 + 20 = 22.
    EXPECT_EQ(Query(*aggregator, 3, AG_BYSECOND, 0, 1000), (Points{{100, 1}, {200, 22}, {300, 3}, {400, 4}}));
    // Zero filling covers each second of [199, 202), so 199 and 201 appear with 0.
    EXPECT_EQ(Query(*aggregator, 3, AG_BYSECOND, 199, 202, true), (Points{{199, 0}, {200, 22}, {201, 0}}));
    // Explicit ranges are bounded when filled with zeroes.
    EXPECT_EQ(Query(*aggregator, 3, AG_BYSECOND, 0, 100000, true).size(), 100000u);
    std::int32_t status = 0;
    EXPECT_TRUE(Query(*aggregator, 3, AG_BYSECOND, 0, 100001, true, &status).empty());
    EXPECT_EQ(status, kInvalid);
    EXPECT_EQ(Find(L"Refusing to fill zeroes over { [0s] ").size(), 1u);
    // Before the calendar's range the walk does not run away either.
    EXPECT_TRUE(
        Query(*aggregator, 3, AG_DAILY, std::numeric_limits<std::int64_t>::min() / 2, 1000, true, &status).empty());
    EXPECT_EQ(status, kInvalid);
}

TEST_F(LocalAggregatorTest, ValuesComeFromTheFieldTheCountOrTheTime) {
    WriteConfig(Config({Item(1, "AG_NONE", "HT_FOREVER", 0, "Value", R"({"Action":"buy"})"),
                        Item(2, "AG_NONE", "HT_FOREVER", 0, "", R"({"Action":"buy"})"),
                        Item(3, "AG_NONE", "HT_FOREVER", 0, "[CURRENT_TIME]", R"({"Action":"buy"})")}));
    auto aggregator = Make();
    // Values are parsed from the leading number. Spaces and a sign are accepted and trailing text
    // is ignored; text with no number gives 0, and an overflowing number is clamped to the int64
    // maximum.
    const std::pair<const wchar_t*, std::int64_t> values[] = {
        {L" -12xyz", -12}, {L"+8", 8}, {L"x", 0}, {L"99999999999999999999", std::numeric_limits<std::int64_t>::max()}};
    std::int64_t t = 10;
    for (auto [text, expected] : values) {
        aggregator->ProcessNewData(Record(L"buy", t, text));
        EXPECT_EQ(Query(*aggregator, 1, AG_NONE, t, t + 1), (Points{{t, expected}}))
            << Lodestar::Text::WideToUtf8(text);
        // Each record gets its own time, so each query sees only the newest point.
        ++t;
    }
    aggregator->ProcessNewData({{L"Action", L"buy"}, {L"DATestTime", L"50"}});  // no Value field
    // With no Value field the field item stores 0, the count item 1, and the [CURRENT_TIME] item
    // the record time.
    EXPECT_EQ(Query(*aggregator, 1, AG_NONE, 50, 51), (Points{{50, 0}}));
    EXPECT_EQ(Query(*aggregator, 2, AG_NONE, 50, 51), (Points{{50, 1}}));
    EXPECT_EQ(Query(*aggregator, 3, AG_NONE, 50, 51), (Points{{50, 50}}));
}

TEST_F(LocalAggregatorTest, TheTestTimeIsALeadingNumberOrTheRecordIsRefused) {
    WriteConfig(Config({Item(1, "AG_NONE", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    SetNow(5000);
    auto aggregator = Make();
    // DATestTime is read as a leading number too, and negative times are accepted.
    for (auto [text, time] :
         std::vector<std::pair<std::wstring, std::int64_t>>{{L" 42xyz", 42}, {L"+7", 7}, {L"-5", -5}}) {
        EXPECT_TRUE(aggregator->ProcessNewData({{L"Action", L"view"}, {L"DATestTime", text}}));
        EXPECT_EQ(Query(*aggregator, 1, AG_NONE, time, time + 1), (Points{{time, 1}}));
    }
    // Without DATestTime the record takes the fixture clock's time, 5000.
    EXPECT_TRUE(aggregator->ProcessNewData({{L"Action", L"view"}}));  // the clock's time
    EXPECT_EQ(Query(*aggregator, 1, AG_NONE, 5000, 5001), (Points{{5000, 1}}));
    // Unlike an overflowing Value, which is clamped, an overflowing, empty or non-numeric time
    // refuses the whole record: ProcessNewData returns false.
    for (const wchar_t* text : {L"abc", L"", L"99999999999999999999"}) {
        ClearRecords();
        EXPECT_FALSE(aggregator->ProcessNewData({{L"Action", L"view"}, {L"DATestTime", text}}));
        EXPECT_EQ(Find(L"Refusing a record: DATestTime \"" + std::wstring(text) + L"\"").size(), 1u);
    }
    // Only the three parsed times and the clock's one were stored.
    EXPECT_EQ(Query(*aggregator, 1, AG_NONE, 100, 0).size(), 4u);
}

TEST_F(LocalAggregatorTest, ARecordAddsToEveryItemWhoseConditionsItMeets) {
    // Conditions compare values exactly. Item 3 differs only in case and item 4 has none, and the
    // available ids below show that neither was matched.
    WriteConfig(Config({Item(1, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"view"})"),
                        Item(2, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"view","Page":"/home"})"),
                        Item(3, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"View"})"),
                        Item(4, "AG_TOTAL", "HT_FOREVER", 0, "", "{}")}));
    auto aggregator = Make();
    EXPECT_TRUE(aggregator->ProcessNewData({{L"Action", L"view"}, {L"Page", L"/home"}, {L"DATestTime", L"9"}}));
    EXPECT_EQ(Find(L"DataAggregator: 2 data points matched for new data").size(), 1u);
    EXPECT_EQ(Find(L"Adding data point for id: 1, type: AG_TOTAL").size(), 1u);
    // A trailing space in Page fails item 2, so only item 1 counts this record.
    EXPECT_TRUE(aggregator->ProcessNewData({{L"Action", L"view"}, {L"Page", L"/home "}, {L"DATestTime", L"9"}}));
    // The record matches no item, yet ProcessNewData still returns true.
    EXPECT_TRUE(aggregator->ProcessNewData({{L"Other", L"x"}}));  // matches nothing, still accepted
    std::vector<std::int32_t> ids;
    // Only ids that have a series are listed: 3 and 4 never got one.
    EXPECT_EQ(aggregator->QueryAvailable(ids), 0);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(Query(*aggregator, 1, AG_TOTAL, 0, 0), (Points{{9, 2}}));
    EXPECT_EQ(Query(*aggregator, 2, AG_TOTAL, 0, 0), (Points{{9, 1}}));
}

TEST_F(LocalAggregatorTest, AnEmptiedSeriesStaysAvailableAndTakesItsTypeAnew) {
    WriteConfig(Config({Item(5, "AG_DAILY", "HT_BYCOUNT", 0, "", R"({"Action":"view"})")}));
    SeriesMap stored;
    // An empty stored series whose type differs from the configured AG_DAILY.
    stored[5].type = AG_MONTHLY;  // empty, of another type
    std::filesystem::create_directories(DataFolder());
    ASSERT_EQ(DASerializer::Save(Lodestar::Text::Utf8ToWide(DataFolder().string()), stored), 0u);
    auto aggregator = Make();
    std::vector<std::int32_t> ids;
    aggregator->QueryAvailable(ids);
    EXPECT_EQ(ids, std::vector<std::int32_t>{5});
    // HT_BYCOUNT 0 keeps no points. The record is still added under the configured type, then
    // trimmed straight away.
    aggregator->ProcessNewData(Record(L"view", LocalTime(2024, 5, 6, 10)));  // added, then trimmed away
    EXPECT_EQ(Find(L"Adding data point for id: 5, type: AG_DAILY").size(), 1u);
    EXPECT_EQ(aggregator->Summaries().at(0).points, 0u);
    ids.clear();
    aggregator->QueryAvailable(ids);
    EXPECT_EQ(ids, std::vector<std::int32_t>{5});
    // The emptied series now answers AG_DAILY with status 0, so its type came from the
    // configuration, not from the stored AG_MONTHLY.
    EXPECT_TRUE(Query(*aggregator, 5, AG_DAILY, 0, LocalTime(2025, 1, 1)).empty());
}

TEST_F(AggregatorTestBase, WithoutAConfigurationNothingWorks) {
    auto aggregator = Make();
    EXPECT_EQ(Find(L"Failed to initialize configuration for Data Aggregator").size(), 1u);
    // With no configuration, records are refused, both queries return the same failure code, and
    // no data folder is made.
    EXPECT_FALSE(aggregator->ProcessNewData({{L"Action", L"view"}}));
    EXPECT_EQ(Find(L"Failed to process new data for Data Aggregator - not yet initialized!").size(), 1u);
    QueryResult result;
    EXPECT_EQ(aggregator->QueryData(result, 1, AG_TOTAL, 0, 0, false), static_cast<std::int32_t>(0x80010105));
    EXPECT_EQ(Find(L"Failed to QueryData(..) - DataAggregator is not yet initialized!").size(), 1u);
    std::vector<std::int32_t> ids;
    EXPECT_EQ(aggregator->QueryAvailable(ids), static_cast<std::int32_t>(0x80010105));
    aggregator.reset();
    EXPECT_FALSE(std::filesystem::exists(DataFolder()));
}

TEST_F(AggregatorTestBase, SeriesSurviveARestart) {
    WriteConfig(Config({Item(1, "AG_NONE", "HT_FOREVER", 0, "Value", R"({"Action":"view"})"),
                        Item(2, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    auto aggregator = Make();
    aggregator->ProcessNewData(Record(L"view", 100, L"3"));
    aggregator->ProcessNewData(Record(L"view", 200, L"-4"));
    // Destroying the aggregator saves its series, and the next one loads them from DataFile.
    aggregator.reset();  // the last save
    ASSERT_TRUE(std::filesystem::exists(DataFile()));
    aggregator = Make();
    EXPECT_EQ(Query(*aggregator, 1, AG_NONE, 0, 1000), (Points{{100, 3}, {200, -4}}));
    // The total keeps the time of its first record (100) and the count 2 across the restart.
    EXPECT_EQ(Query(*aggregator, 2, AG_TOTAL, 0, 0), (Points{{100, 2}}));
}

TEST_F(AggregatorTestBase, TheSaverThreadSavesChangesOnItsOwn) {
    WriteConfig(Config({Item(1, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    auto options = Options();
    options.saveInterval = std::chrono::milliseconds(20);
    CAggregator aggregator(options);
    // Nothing is saved at construction, and the aggregator stays alive below, so the file can only
    // come from the saver thread.
    EXPECT_FALSE(std::filesystem::exists(DataFile()));
    aggregator.ProcessNewData(Record(L"view", 100));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls for up to 30 s. If the deadline passes without a save, the Load check below fails.
    while (!std::filesystem::exists(DataFile()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SeriesMap saved;
    ASSERT_EQ(DASerializer::Load(Lodestar::Text::Utf8ToWide(DataFolder().string()), saved), 0u);
    EXPECT_EQ(saved.at(1).points.front(), (DataPoint{100, 1}));
}

TEST_F(AggregatorTestBase, WithoutItsFolderTheAggregatorWorksFromMemory) {
    WriteConfig(Config({Item(1, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    // Removes the data folder's parent so the aggregator cannot create its storage.
    std::filesystem::remove_all(root_.Path() / "var/lib/Veltra");  // only one level is created
    auto aggregator = Make();
    EXPECT_EQ(Find(L"Unable to create data storage location for Data Aggregator - ").size(), 1u);
    // Without storage the aggregator still accepts records and answers queries from memory.
    EXPECT_TRUE(aggregator->ProcessNewData(Record(L"view", 100)));
    EXPECT_EQ(Query(*aggregator, 1, AG_TOTAL, 0, 0), (Points{{100, 1}}));
    aggregator.reset();
    // Destruction does not recreate the removed parent.
    EXPECT_FALSE(std::filesystem::exists(root_.Path() / "var/lib/Veltra"));
}

TEST_F(AggregatorTestBase, AReadOnlyAggregatorNeverWrites) {
    WriteConfig(Config({Item(1, "AG_TOTAL", "HT_FOREVER", 0, "", R"({"Action":"view"})")}));
    auto options = Options();
    options.readOnly = true;
    {
        CAggregator aggregator(options);
        EXPECT_TRUE(aggregator.ProcessNewData(Record(L"view", 100)));
    }
    // Even with a record stored, neither running nor destruction creates the data folder in
    // read-only mode.
    EXPECT_FALSE(std::filesystem::exists(DataFolder()));
}

}  // namespace
