// lodestar-script with the "da" plugin: a script feeds the aggregator and queries it over the bus
// beside the program; without the bus the aggregator still aggregates and saves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// The config has one entry, id 7, with aggregate_type AG_NONE and history_type HT_FOREVER. It
// keeps the Value field of events whose Action is "buy".
constexpr const char* kConfig =
    R"({"data":[{"id":7,"aggregate_type":"AG_NONE","history_type":"HT_FOREVER","history_value":0,)"
    R"("field_name":"Value","conditions":{"Action":"buy"}}]})";

class DaScriptTest : public ::testing::Test {
protected:
    // The config file and the folder above the data file's folder are created before any run.
    DaScriptTest() {
        root_.Write("opt/common/Veltra/Trellis/DAConfig.json", kConfig);
        fs::create_directories(root_.Path() / "var/lib/Veltra");
    }
    // Writes the script to script.js and runs the given binary with a 20-second --timeout.
    Lodestar::Testing::ProgramOutcome Run(const fs::path& program, const std::string& script) {
        const auto file = root_.Write("script.js", script);
        return Lodestar::Testing::RunProgram(program.string(), {"--timeout", "20", file.string()}, "", root_);
    }
    Lodestar::Testing::TempRoot root_;
};

TEST_F(DaScriptTest, AScriptFeedsTheAggregatorAndQueriesItOverTheBus) {
    const auto o =
        Run(LODESTAR_SCRIPT_PATH,
            "var log, da, bus;\n"
            "function tl_engine_start() {\n"
            "  log = external.PluginFactory.Create('logging');\n"
            "  da = external.PluginFactory.Create('da');\n"
            "  bus = external.PluginFactory.Create('msgbus');\n"
            "  bus.Initialize(external.EventQueue);\n"
            "  log.WriteToConsole(da.GetName() + ' ' + da.GetVersion() + ' ' +\n"
            "    da.Send(JSON.stringify({Action: 'buy', Value: '12', DATestTime: '100'})) + ' ' +\n"
            "    da.Send(JSON.stringify({Action: 'look', DATestTime: '150'})));\n"
            "  log.WriteToConsole(bus.Request('Data_Aggregator', JSON.stringify({Version: '1.0',\n"
            "    Method: 'QueryData', Params: [{ID: 7, Aggregation: 'AG_NONE', Start: 0, End: 1000}]}), 10));\n"
            "}\n"
            "function tl_engine_queuehandler(e) {}\n");
    EXPECT_EQ(o.status, 0) << o.err;
    // The "look" event does not meet the Action condition, so only the buy event, time 100 with
    // value 12, is in the query reply. Both Send calls still return true.
    EXPECT_EQ(o.out,
              " 1 true true\n"
              R"({"name":"Data_Aggregator_Resp","payload":[{"ID":7,"Data":[{"100":12}]}]})"
              "\n");
    // Sending also leaves the saved data file under the root.
    EXPECT_TRUE(fs::exists(root_.Path() / "var/lib/Veltra/Trellis/DAData.bin"));
}

TEST_F(DaScriptTest, WithoutTheBusTheAggregatorStillSaves) {
    // A copy in a folder of its own lacks what sits beside the original program, which is where
    // the bus comes from.
    const fs::path alone = root_.Path() / "alone" / "lodestar-script";
    fs::create_directories(alone.parent_path());
    fs::copy_file(LODESTAR_SCRIPT_PATH, alone);
    const auto o =
        Run(alone,
            "var log, da;\n"
            "function tl_engine_start() {\n"
            "  log = external.PluginFactory.Create('logging');\n"
            "  da = external.PluginFactory.Create('da');\n"
            "  log.WriteToConsole('' + da.Send(JSON.stringify({Action: 'buy', Value: '3', DATestTime: '5'})));\n"
            "}\n"
            "function tl_engine_queuehandler(e) {}\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "true\n");
    const std::string data = Lodestar::Testing::ReadWholeFile(root_.Path() / "var/lib/Veltra/Trellis/DAData.bin");
    // One accepted event must give a saved file of exactly 48 + 32 + 16 = 96 bytes.
    EXPECT_EQ(data.size(), 48u + 32u + 16u);
}

}  // namespace
