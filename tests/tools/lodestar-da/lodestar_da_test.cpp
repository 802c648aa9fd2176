// lodestar-da run as a child process on a data file and configuration in a temporary root (UTC, so
// that local dates read the same everywhere): ids, queries as table, CSV, JSON and chart, ranges,
// check of good and damaged files, exit codes, and that the data file is never written.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aggregator/AggregationTypes.h"
#include "aggregator/DASerializer.h"
#include "aggregator/LocalTime.h"
#include "platform/text/Utf.h"
#include "tests/aggregator/AggregatorTestSupport.h"
#include "tests/testing/RunProgram.h"

using namespace Zentra::Analytics;

namespace {

namespace fs = std::filesystem;
using Lodestar::Testing::ProgramOutcome;

// kMay6 is a multiple of kDay, so it is UTC midnight and day arithmetic lands on whole days.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kMay6 = 1714953600;  // 2024-05-06 00:00 UTC, a Monday

// Each test gets a fresh root with items 1, 2, 3 and 8 configured and series 1 to 3 saved, so item
// 8 is configured but has no data.
class LodestarDaTest : public ::testing::Test {
protected:
    LodestarDaTest() {
        // These paths under the root are the ones the program reads without --data or --config, as
        // the tests below rely on.
        root_.Write("opt/common/Veltra/Trellis/DAConfig.json",
                    Lodestar::Testing::Config(
                        {Lodestar::Testing::Item(1, "AG_DAILY", "HT_BYDAYS", 30, "", R"({"Action":"view"})"),
                         Lodestar::Testing::Item(2, "AG_NONE", "HT_BYCOUNT", 10, "Value", R"({"Action":"buy"})"),
                         Lodestar::Testing::Item(3, "AG_TOTAL", "HT_FOREVER", 0, "Value", R"({"Action":"buy"})"),
                         Lodestar::Testing::Item(8, "AG_MONTHLY", "HT_FOREVER", 0, "[CURRENT_TIME]", R"({"A":"b"})")}));
        fs::create_directories(DataFile().parent_path());
        // Series 1 holds daily counts 2, 4 and 1 on May 6, 7 and 12; series 2 two points an hour
        // apart, 12 and -3; series 3 one total of 9.
        SeriesMap series;
        series[1].type = AG_DAILY;
        series[1].points.Insert(kMay6, 2);
        series[1].points.Insert(kMay6 + kDay, 4);
        series[1].points.Insert(kMay6 + 6 * kDay, 1);
        series[2].type = AG_NONE;
        series[2].points.Insert(kMay6 + 3600, 12);
        series[2].points.Insert(kMay6 + 7200, -3);
        series[3].type = AG_TOTAL;
        series[3].points.Insert(kMay6 + 3600, 9);
        Save(series);
    }
    fs::path DataFile() const { return root_.Path() / "var/lib/Veltra/Trellis/DAData.bin"; }
    void Save(const SeriesMap& series) const {
        // SaveFile returns 0 on success; the ASSERT ends only this helper on failure.
        ASSERT_EQ(DASerializer::SaveFile(Lodestar::Text::Utf8ToWide(DataFile().string()), series), 0u);
    }
    ProgramOutcome Run(const std::vector<std::string>& args) {
        // Standard input is empty and every run reuses the same capture files in the root, so each
        // Run overwrites the last output.
        return Lodestar::Testing::RunProgram(LODESTAR_DA_PATH, args, "", root_);
    }

    // Declared before root_, so it is constructed first and destroyed last, around the root's
    // whole life.
    Lodestar::Testing::ScopedTimeZone zone_{"UTC0"};
    Lodestar::Testing::TempRoot root_;
};

// Item 8 comes from the configuration with "no data"; first and last times come from each series'
// points.
TEST_F(LodestarDaTest, IdsListsSeriesAndConfiguredIds) {
    const auto o = Run({"ids"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "ID          TYPE          POINTS  FIRST                LAST                 VALUES\n"
              "1           AG_DAILY           3  2024-05-06 00:00:00  2024-05-12 00:00:00  count of records\n"
              "2           AG_NONE            2  2024-05-06 01:00:00  2024-05-06 02:00:00  sum of Value\n"
              "3           AG_TOTAL           1  2024-05-06 01:00:00  2024-05-06 01:00:00  sum of Value\n"
              "8           AG_MONTHLY   no data  -                    -                    time of the event\n");
}

TEST_F(LodestarDaTest, QueryShowsATableWithBars) {
    const auto o = Run({"query", "1"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Bars scale to the largest value: 4 gets 40 cells, so 2 gets 20 and 1 gets 10.
    std::string bar40, bar20, bar10;
    for (int i = 0; i < 40; ++i) bar40 += "\u2588";
    for (int i = 0; i < 20; ++i) bar20 += "\u2588";
    for (int i = 0; i < 10; ++i) bar10 += "\u2588";
    EXPECT_EQ(o.out,
              "series 1 as AG_DAILY (count of records), local time, 3 points\n"
              "TIME            VALUE\n"
              "2024-05-06 Mon      2  " +
                  bar20 +
                  "\n"
                  "2024-05-07 Tue      4  " +
                  bar40 +
                  "\n"
                  "2024-05-12 Sun      1  " +
                  bar10 + "\n");
}

TEST_F(LodestarDaTest, QueryAggregationsRangesAndZeroFilling) {
    // Weeks start on Sunday: May 6 and 7 fall in the week of May 5 (kMay6 - kDay = 1714867200) and
    // sum to 6; May 12 opens the next week.
    auto o = Run({"query", "1", "--aggregation", "AG_WEEKLY", "--format", "csv"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "time,local,value\n1714867200,week of 2024-05-05,6\n1715472000,week of 2024-05-12,1\n");
    // --to is exclusive: May 7 to May 10 yields May 7, 8 and 9, the empty days filled with 0 and
    // May 12 left out.
    o = Run({"query", "1", "--from", "2024-05-07", "--to", "2024-05-10", "--zero-fill", "--format", "csv"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "time,local,value\n1715040000,2024-05-07 Tue,4\n1715126400,2024-05-08 Wed,0\n"
              "1715212800,2024-05-09 Thu,0\n");
    // "@" takes epoch seconds (kMay6 + 3600); a --to one second after 02:00:00 keeps that point.
    o = Run({"query", "2", "--from", "@1714957200", "--to", "2024-05-06 02:00:01", "--format", "json"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, R"({"id":2,"aggregation":"AG_NONE","values":"sum of Value","points":[)"
                     R"({"time":1714957200,"local":"2024-05-06 01:00:00","value":12},)"
                     R"({"time":1714960800,"local":"2024-05-06 02:00:00","value":-3}]})"
                     "\n");
    // A total series is labelled with "since" and its time.
    o = Run({"query", "3", "--format", "csv"});
    EXPECT_EQ(o.out, "time,local,value\n1714957200,since 2024-05-06 01:00:00,9\n");
    // For AG_NONE, --last 1 keeps only the latest point, -3.
    o = Run({"query", "2", "--last", "1", "--format", "csv"});
    EXPECT_EQ(o.out, "time,local,value\n1714960800,2024-05-06 02:00:00,-3\n");

    // The last three local days, today included.
    SeriesMap recent;
    // Integer division truncates to UTC midnight, e.g. 1714960800 becomes 1714953600; under the
    // UTC zone that is also local midnight.
    const std::int64_t today = std::time(nullptr) / kDay * kDay;
    recent[1].type = AG_DAILY;
    recent[1].points.Insert(today - kDay, 5);
    Save(recent);
    // --last 3 counts today, so zero filling gives the day before yesterday 0, yesterday 5 and
    // today 0.
    o = Run({"query", "1", "--last", "3", "--zero-fill", "--format", "csv"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Formats with the same local-time routine so the expectation follows the real date.
    const auto line = [](std::int64_t t, int v) {
        return std::to_string(t) + "," + FormatLocalTime(t, "%Y-%m-%d %a") + "," + std::to_string(v) + "\n";
    };
    EXPECT_EQ(o.out, "time,local,value\n" + line(today - 2 * kDay, 0) + line(today - kDay, 5) + line(today, 0));
}

TEST_F(LodestarDaTest, ChartIsAnSvgFile) {
    const fs::path chart = root_.Path() / "chart.svg";
    auto o = Run({"query", "1", "--chart", chart.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    std::string svg = Lodestar::Testing::ReadWholeFile(chart);
    // rfind at position 0 tests that the file starts with the svg element.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("<title>2024-05-07 Tue: 4</title></rect>"), std::string::npos);
    EXPECT_NE(svg.find(">2024-05-12</text>"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // Series 2 (AG_NONE) is drawn as a polyline with a circle per point rather than bars; --format
    // does not keep the chart from being written.
    o = Run({"query", "2", "--chart", chart.string(), "--format", "csv"});
    svg = Lodestar::Testing::ReadWholeFile(chart);
    EXPECT_NE(svg.find("<polyline points="), std::string::npos);
    EXPECT_NE(svg.find("<title>2024-05-06 02:00:00: -3</title></circle>"), std::string::npos);
}

TEST_F(LodestarDaTest, TheDataFileIsNeverWritten) {
    // Checks modification time, content and that the data folder holds only this file; capture
    // files and the chart live elsewhere under the root, so they do not count.
    const auto before = fs::last_write_time(DataFile());
    const std::string bytes = Lodestar::Testing::ReadWholeFile(DataFile());
    // Query 8 has a configured item but no series and still exits 0.
    for (const auto& args : std::vector<std::vector<std::string>>{{"ids"}, {"query", "1"}, {"query", "8"}, {"check"}}) {
        EXPECT_EQ(Run(args).status, 0) << args[0];
    }
    EXPECT_EQ(fs::last_write_time(DataFile()), before);
    EXPECT_EQ(Lodestar::Testing::ReadWholeFile(DataFile()), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(DataFile().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(LodestarDaTest, CheckReportsEachSeries) {
    auto o = Run({"check"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Offsets 48, 128, 192 and size 240 give sections of 80, 64 and 48 bytes for 3, 2 and 1
    // points, that is 32 bytes plus 16 per point, which is where the +32 and +8 below come from.
    EXPECT_EQ(o.out, DataFile().string() +
                         ": 240 bytes\n"
                         "header: version 1, 3 series, size word 240 (matches)\n"
                         "series 1: AG_DAILY, 3 points at byte 48: loaded\n"
                         "series 2: AG_NONE, 2 points at byte 128: loaded\n"
                         "series 3: AG_TOTAL, 1 points at byte 192: loaded\n"
                         "file check value: matches\n"
                         "ok: 3 of 3 series load\n");

    std::string bytes = Lodestar::Testing::ReadWholeFile(DataFile());
    // One flipped bit drops only that series: its section check value and the file check value
    // fail while series 1 and 3 still load, and the exit code becomes 1.
    bytes[128 + 32 + 8] ^= 1;  // the first value of series 2
    const fs::path damaged = root_.Write("damaged.bin", bytes);
    o = Run({"check", damaged.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("series 2: AG_NONE, 2 points at byte 128: dropped: section check value does not match\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("file check value: does not match\ndamaged: 2 of 3 series load\n"), std::string::npos)
        << o.out;

    // 150 bytes keep series 1 (bytes 48 to 128) whole and cut series 2 (128 to 192), and the
    // header's size word no longer matches.
    const fs::path cut = root_.Write("cut.bin", Lodestar::Testing::ReadWholeFile(DataFile()).substr(0, 150));
    o = Run({"check", cut.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("header: version 1, 3 series, size word 240 (does not match the file)\n"), std::string::npos);
    EXPECT_NE(o.out.find("series 1: AG_DAILY, 3 points at byte 48: loaded\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("the file ends inside series 2 of 3: later series cannot be read\n"), std::string::npos)
        << o.out;

    // Plain text fails the magic check, so nothing past the header is read.
    const fs::path other = root_.Write("other.bin", "not a data file at all, not at all, no.............");
    o = Run({"check", other.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("header: not a data file (magic 0x61207461, expected 0xDEADBEEF); nothing loads\n"),
              std::string::npos)
        << o.out;
    // A missing file is reported on standard error, not in the report.
    o = Run({"check", (root_.Path() / "none.bin").string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("lodestar-da: no data file at "), std::string::npos);
}

// Data problems (damage, missing files, unknown ids) exit 1, while usage errors in the next test
// exit 2.
TEST_F(LodestarDaTest, DamagedOrMissingFilesAndUnknownIdsExitWithOne) {
    std::string bytes = Lodestar::Testing::ReadWholeFile(DataFile());
    // Damaging series 1 in the default data file still lets query 2 print its full data, but with
    // a warning and exit 1.
    bytes[48 + 32 + 8] ^= 1;  // series 1
    std::ofstream(DataFile(), std::ios::binary) << bytes;
    auto o = Run({"query", "2", "--format", "csv"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "time,local,value\n1714957200,2024-05-06 01:00:00,12\n1714960800,2024-05-06 02:00:00,-3\n");
    EXPECT_NE(o.err.find("is damaged; showing the series that could be trusted"), std::string::npos) << o.err;

    // 99 is neither a saved series nor a configured item.
    o = Run({"query", "99"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("no series and no configured item with id 99"), std::string::npos) << o.err;
    o = Run({"ids", "--data", (root_.Path() / "none.bin").string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("no data file at "), std::string::npos) << o.err;
    o = Run({"ids", "--config", (root_.Path() / "none.json").string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("no configuration at "), std::string::npos) << o.err;
}

TEST_F(LodestarDaTest, UsageErrorsExitWithTwo) {
    // Each case pairs arguments with text expected on standard error.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "a command is needed"},
        {{"show"}, "unknown command \"show\""},
        {{"query"}, "wrong number of arguments for query"},
        {{"query", "x"}, "ID is a number from 0 to 4294967295"},
        {{"query", "1", "--format", "xml"}, "--format is table, csv or json"},
        {{"query", "1", "--last", "0"}, "--last wants a positive number"},
        {{"query", "1", "--from", "2024-02-30", "--to", "2024-03-01"}, "--from wants a date"},
        {{"query", "1", "--last", "2", "--from", "2024-02-01"}, "--last and --from/--to exclude each other"},
        {{"query", "1", "--aggregation", "AG_HOURLY"}, "unknown aggregation \"AG_HOURLY\""},
        {{"query", "1", "--aggregation", "AG_NONE"}, "series 1 cannot be read as AG_NONE over that range (0x8001000F)"},
        {{"query", "1", "--last", "1001"}, "cannot be read as AG_DAILY"},
        {{"ids", "--zero-fill"}, "those options belong to query"},
        {{"check", "--data", "x"}, "check takes the data file as its argument"},
        {{"query", "1", "--bogus"}, "unknown option \"--bogus\""},
    };
    // Only a substring of standard error is checked, so messages may carry more text around it.
    for (const auto& [args, message] : cases) {
        const auto o = Run(args);
        EXPECT_EQ(o.status, 2) << message;
        EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    }
    // --help is not a usage error: it exits 0 and prints usage on standard output.
    const auto help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: lodestar-da", 0), 0u);
}

}  // namespace
