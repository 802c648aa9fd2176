// The data aggregator's speed, each beside a bare bound measured in the same run:
// - records per second through ProcessNewData (records already turned into maps) beside rapidjson
//   parsing the same record texts into a document; and through the "da" plugin's Send (the JSON
//   text to a map, then ProcessNewData);
// - QueryData over a year of daily points and over 100 000 AG_NONE points (no bare bound);
// - saving and loading a 10 MB DAData.bin beside writing the same bytes to a file (write, fsync)
//   and reading them back into memory.
// Everything lives in a temporary folder that is removed afterwards.
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "aggregator/API.h"
#include "aggregator/AggregationTypes.h"
#include "aggregator/Aggregator.h"
#include "aggregator/DAPlugin.h"
#include "aggregator/DASerializer.h"
#include "aggregator/LocalTime.h"
#include "script/ScriptVariable.h"
#include "transports/TLJsonParser.h"

namespace {

using namespace Zentra::Analytics;

std::filesystem::path g_root;

std::wstring Wide(const std::filesystem::path& path) {
    return std::wstring(path.native().begin(), path.native().end());
}

// Six items as a deployment might have them: two match page views, two purchases, two nothing.
constexpr const char* kConfig = R"({"data":[
 {"id":1,"aggregate_type":"AG_DAILY","history_type":"HT_BYDAYS","history_value":30,"field_name":"","conditions":{"Category":"demo","Action":"view"}},
 {"id":2,"aggregate_type":"AG_NONE","history_type":"HT_BYCOUNT","history_value":1000,"field_name":"[CURRENT_TIME]","conditions":{"Category":"demo","Action":"view"}},
 {"id":3,"aggregate_type":"AG_DAILY","history_type":"HT_FOREVER","history_value":0,"field_name":"Value","conditions":{"Category":"demo","Action":"buy"}},
 {"id":4,"aggregate_type":"AG_TOTAL","history_type":"HT_FOREVER","history_value":0,"field_name":"Value","conditions":{"Category":"demo","Action":"buy"}},
 {"id":5,"aggregate_type":"AG_WEEKLY","history_type":"HT_FOREVER","history_value":0,"field_name":"","conditions":{"Category":"other"}},
 {"id":6,"aggregate_type":"AG_MONTHLY","history_type":"HT_FOREVER","history_value":0,"field_name":"","conditions":{"Action":"install"}}
]})";

// Event records as a script builds them, spread over a week.
std::vector<std::wstring> RecordTexts() {
    std::vector<std::wstring> texts;
    for (int i = 0; i < 256; ++i) {
        const bool buy = i % 4 == 0;
        texts.push_back(L"{\"Type\":\"Event\",\"Category\":\"demo\",\"Action\":\"" +
                        std::wstring(buy ? L"buy" : L"view") + L"\",\"Label\":\"/page/" + std::to_wstring(i % 17) +
                        L"\",\"Value\":\"" + std::to_wstring(i % 50) +
                        L"\",\"ClientId\":\"{AE56361D-56AC-4763-A440-04494893DDE4}\",\"DATestTime\":\"" +
                        std::to_wstring(1714953600 + i * 2400) + L"\"}");
    }
    return texts;
}

AggregatorOptions Options(const std::string& name) {
    const auto folder = g_root / name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "DAConfig.json") << kConfig;
    AggregatorOptions options;
    options.configPath = Wide(folder / "DAConfig.json");
    options.storageFolder = Wide(folder);
    options.clock = [] { return std::int64_t{1715558400}; };
    return options;
}

void BM_ProcessNewData(benchmark::State& state) {
    CAggregator aggregator(Options("process"));
    std::vector<AggregatorRecord> records;
    for (const auto& text : RecordTexts()) {
        WStringMap map;
        CTLJsonParser::ConvertJsonWStringToMap(text, map);
        records.emplace_back(map.begin(), map.end());
    }
    std::size_t i = 0;
    for (auto _ : state) {
        if (!aggregator.ProcessNewData(records[i++ % records.size()])) state.SkipWithError("refused");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RapidjsonParseOnly(benchmark::State& state) {
    const auto texts = RecordTexts();
    std::size_t i = 0;
    for (auto _ : state) {
        rapidjson::GenericDocument<rapidjson::UTF32<wchar_t>> document;
        document.Parse(texts[i++ % texts.size()].c_str());
        benchmark::DoNotOptimize(document.MemberCount());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DAPluginSend(benchmark::State& state) {
    auto sender =
        std::make_shared<DASender>(std::make_unique<CAPI>(nullptr, std::make_unique<CAggregator>(Options("plugin"))));
    DAPlugin plugin(sender);
    const auto texts = RecordTexts();
    std::size_t i = 0;
    for (auto _ : state) {
        if (!plugin.Send(texts[i++ % texts.size()])) state.SkipWithError("refused");
    }
    state.SetItemsProcessed(state.iterations());
}

// A series saved to the data file of a fresh folder, loaded by an aggregator over it.
std::unique_ptr<CAggregator> AggregatorWith(const std::string& name, std::uint32_t id, const DataSeries& series) {
    auto options = Options(name);
    SeriesMap map;
    map[id] = series;
    DASerializer::Save(*options.storageFolder, map);
    return std::make_unique<CAggregator>(options);
}

void BM_QueryDailyYear(benchmark::State& state) {
    DataSeries series;
    series.type = AG_DAILY;
    for (int day = 0; day < 366; ++day)
        series.points.Insert(BucketStart(1704067200 + day * 86400 + 43200, AG_DAILY), day % 40);
    auto aggregator = AggregatorWith("daily", 1, series);
    const std::int64_t from = series.points.front().time, to = series.points.back().time + 1;
    for (auto _ : state) {
        QueryResult result;
        if (aggregator->QueryData(result, 1, AG_DAILY, from, to, state.range(0) != 0) != 0 || result.size() != 366) {
            state.SkipWithError("query failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * 366);
}

void BM_QueryRaw100k(benchmark::State& state) {
    DataSeries series;
    series.type = AG_NONE;
    for (int i = 0; i < 100000; ++i) series.points.Insert(1700000000 + i * 7, i);
    auto aggregator = AggregatorWith("raw", 2, series);
    for (auto _ : state) {
        QueryResult result;
        if (aggregator->QueryData(result, 2, AG_NONE, 0, 1800000000, false) != 0 || result.size() != 100000) {
            state.SkipWithError("query failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

// 64 series of 10 240 points: 10 MiB of points, 10 487 856 bytes with the headers.
const SeriesMap& TenMegabytes() {
    static const SeriesMap map = [] {
        SeriesMap m;
        for (std::uint32_t id = 0; id < 64; ++id) {
            DataSeries& s = m[id];
            for (std::int64_t i = 0; i < 10240; ++i) s.points.Insert(1700000000 + i * 60, i * id);
        }
        return m;
    }();
    return map;
}

void BM_SaveDAData10MB(benchmark::State& state) {
    const auto folder = g_root / "save";
    std::filesystem::create_directories(folder);
    const std::size_t bytes = DASerializer::Serialize(TenMegabytes()).size();
    for (auto _ : state) {
        if (DASerializer::Save(Wide(folder), TenMegabytes()) != 0) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_PlainWriteFsync10MB(benchmark::State& state) {
    const std::string bytes = DASerializer::Serialize(TenMegabytes());
    const std::string path = (g_root / "plain.bin").string();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0) {
            state.SkipWithError("write failed");
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_LoadDAData10MB(benchmark::State& state) {
    const auto folder = g_root / "load";
    std::filesystem::create_directories(folder);
    DASerializer::Save(Wide(folder), TenMegabytes());
    const auto bytes = std::filesystem::file_size(folder / "DAData.bin");
    for (auto _ : state) {
        SeriesMap loaded;
        if (DASerializer::Load(Wide(folder), loaded) != 0 || loaded.size() != 64) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_PlainRead10MB(benchmark::State& state) {
    const std::string bytes = DASerializer::Serialize(TenMegabytes());
    const std::string path = (g_root / "plain-read.bin").string();
    std::ofstream(path, std::ios::binary) << bytes;
    for (auto _ : state) {
        std::string data(bytes.size(), '\0');
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::read(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            state.SkipWithError("read failed");
        }
        ::close(fd);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_ProcessNewData);
BENCHMARK(BM_RapidjsonParseOnly);
BENCHMARK(BM_DAPluginSend);
BENCHMARK(BM_QueryDailyYear)->Arg(0)->Arg(1);
BENCHMARK(BM_QueryRaw100k);
BENCHMARK(BM_SaveDAData10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteFsync10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadDAData10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the allocator between iterations, so that repeated loads measure the
    // loader and not the kernel handing out (and zeroing) fresh pages each time; the bare bounds run
    // under the same setting.
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    std::string pattern = (std::filesystem::temp_directory_path() / "lodestar-aggregator-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    g_root = pattern;
    ::setenv("TZ", "EST5EDT,M3.2.0/2,M11.1.0/2", 1);  // local days with daylight saving
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
    return 0;
}
