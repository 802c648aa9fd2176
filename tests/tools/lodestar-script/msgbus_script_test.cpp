// lodestar-script with the "msgbus" plugin: scripts publish, subscribe and request on the real bus
// library found beside the program, and get plugins that answer false where there is none.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so captured output is compared byte for byte, line endings
// included.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class MsgBusScriptTest : public ::testing::Test {
protected:
    // Runs `program` on `script`; returns (exit status, standard output), standard error in err_.
    std::pair<int, std::string> Run(const fs::path& program, const std::string& script) {
        const auto file = root_.Write("script.js", script);
        const auto out = root_.Path() / "out.txt";
        const auto err = root_.Path() / "err.txt";
        // Each path is wrapped in single quotes so the shell takes it as one word even with
        // spaces. Standard output and standard error go to separate files, which are read back
        // after the child ends.
        const std::string command = "'" + program.string() + "' --timeout 20 '" + file.string() + "' >'" +
                                    out.string() + "' 2>'" + err.string() + "'";
        // std::system blocks until the shell and the program finish, and it returns a wait status
        // rather than the exit code itself.
        const int raw = std::system(command.c_str());
        err_ = Slurp(err);
        // A child killed by a signal has no exit code, so it reports -1, which no test expects.
        // Standard error is read first so failing expectations can print it.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out)};
    }

    Lodestar::Testing::TempRoot root_;
    std::string err_;
};

// Creates two separate bus plugins, one to send and one to receive. The second Subscribe to the
// same name must answer false, and the Request goes to a name nobody subscribed to. The published
// message comes back through tl_engine_queuehandler as a JSON envelope whose payload holds the
// name and the original payload.
constexpr const char* kBusScript =
    "var log, inbox, outbox;\n"
    "function tl_engine_start() {\n"
    "  log = external.PluginFactory.Create('logging');\n"
    "  inbox = external.PluginFactory.Create('msgbus');\n"
    "  outbox = external.PluginFactory.Create('msgbus');\n"
    "  log.WriteToConsole('init ' + inbox.Initialize(external.EventQueue) + ' ' + "
    "outbox.Initialize(external.EventQueue));\n"
    "  log.WriteToConsole('subscribe ' + inbox.Subscribe('ping') + ' ' + inbox.Subscribe('ping'));\n"
    "  log.WriteToConsole('request ' + outbox.Request('nobody', '{}'));\n"
    "  log.WriteToConsole('publish ' + outbox.Publish('ping', '{\"n\":1}'));\n"
    "}\n"
    "function tl_engine_queuehandler(e) {\n"
    "  var event = JSON.parse(e);\n"
    "  log.WriteToConsole('got ' + event.payload.name + ' ' + event.payload.payload.n + ' ' + e);\n"
    "}\n";

TEST_F(MsgBusScriptTest, ScriptsTalkOverTheBusBesideTheProgram) {
    const auto [status, out] = Run(LODESTAR_SCRIPT_PATH, kBusScript);
    EXPECT_EQ(status, 0) << err_;
    // The "got" line follows "publish true", so delivery reaches the handler only after
    // tl_engine_start has logged its four lines.
    EXPECT_EQ(
        out,
        "init true true\n"
        "subscribe true false\n"
        "request {\"error\":\"noSubscribers\"}\n"
        "publish true\n"
        "got ping 1 "
        "{\"type\":\"MessageBusPlugin\",\"version\":\"2\",\"payload\":{\"name\":\"ping\",\"payload\":{\"n\":1}}}\n");
}

TEST_F(MsgBusScriptTest, WithoutTheBusLibraryThePluginAnswersFalse) {
    // A copy of the program in a folder of its own: no bus library beside it, no install folder.
    const fs::path alone = root_.Path() / "alone" / "lodestar-script";
    fs::create_directories(alone.parent_path());
    // The lone copy finds no bus library to load. Initialize still answers true, while Subscribe
    // and Publish answer false and Request throws, which the script catches.
    fs::copy_file(LODESTAR_SCRIPT_PATH, alone);
    const auto [status, out] =
        Run(alone,
            "var log, bus;\n"
            "function tl_engine_start() {\n"
            "  log = external.PluginFactory.Create('logging');\n"
            "  bus = external.PluginFactory.Create('msgbus');\n"
            "  log.WriteToConsole(bus.Initialize(external.EventQueue) + ' ' + bus.Subscribe('x') +\n"
            "                     ' ' + bus.Publish('x', '{}'));\n"
            "  try { bus.Request('x', '{}'); } catch (e) { log.WriteToConsole('request failed'); }\n"
            "}\n"
            "function tl_engine_queuehandler(e) {}\n");
    EXPECT_EQ(status, 0) << err_;
    EXPECT_EQ(out, "true false false\nrequest failed\n");
}

}  // namespace
