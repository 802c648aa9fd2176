// "Data_Aggregator" request payloads (UTF-8 on the wire here, UTF-16 on the bus): parsed, executed
// against a real read-only aggregator holding a few series, and answered; never crashes, and every
// answer is one JSON document.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "aggregator/API.h"
#include "aggregator/AggregationTypes.h"
#include "aggregator/Aggregator.h"
#include "aggregator/DASerializer.h"
#include "platform/text/Utf.h"

namespace {

using namespace Zentra::Analytics;

// The aggregator is built once, on the first input, and shared by all later inputs.
CAPI& Api() {
    static std::unique_ptr<CAPI> api = [] {
        char pattern[] = "/tmp/lodestar-request-fuzz-XXXXXX";
        const std::filesystem::path folder = ::mkdtemp(pattern);
        // Config entries exist for series 1 and 2 only; series 3 is saved to the data file with no
        // config entry.
        std::ofstream(folder / "DAConfig.json")
            << R"({"data":[{"id":1,"aggregate_type":"AG_DAILY","history_type":"HT_FOREVER","history_value":0,"field_name":"","conditions":{"a":"b"}},)"
               R"({"id":2,"aggregate_type":"AG_NONE","history_type":"HT_FOREVER","history_value":0,"field_name":"v","conditions":{"a":"c"}}]})";
        SeriesMap series;
        series[1].type = AG_DAILY;
        // Series 1 gets 40 points whose values run from 0 to 39. Series 2 gets 100 points 37
        // seconds apart with values -50 to 49. Series 3 gets one point.
        for (int day = 0; day < 40; ++day) series[1].points.Insert(1714953600 + day * 86400, day);
        series[2].type = AG_NONE;
        for (int i = 0; i < 100; ++i) series[2].points.Insert(1714953600 + i * 37, i - 50);
        series[3].type = AG_TOTAL;
        series[3].points.Insert(1714953600, 12345);
        const std::wstring data = Lodestar::Text::Utf8ToWide((folder / "DAData.bin").string());
        DASerializer::SaveFile(data, series);
        AggregatorOptions options;
        options.configPath = Lodestar::Text::Utf8ToWide((folder / "DAConfig.json").string());
        options.dataFile = data;
        options.readOnly = true;
        // A fixed clock and read-only mode keep answers from depending on when the fuzzer runs or
        // from changing the data.
        options.clock = [] { return std::int64_t{1718000000}; };
        auto api = std::make_unique<CAPI>(nullptr, std::make_unique<CAggregator>(options));
        // The folder is removed once the CAPI exists, so later answers cannot reread these files
        // from disk.
        std::filesystem::remove_all(folder);
        return api;
    }();
    return *api;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ::setenv("TZ", "EST5EDT,M3.2.0/2,M11.1.0/2", 1);
    const std::wstring payload =
        Lodestar::Text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::wstring answer = Api().Answer(payload);
    rapidjson::GenericDocument<rapidjson::UTF32<wchar_t>> document;
    document.Parse(answer.c_str());
    // Parsing with UTF32<wchar_t> treats wchar_t as 32-bit; any answer that is not a single JSON
    // object or array aborts the run.
    if (document.HasParseError() || !(document.IsObject() || document.IsArray())) std::abort();
    return 0;
}
