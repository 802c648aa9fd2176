// Runs the real lodestar-script program as a child process and checks what it prints and returns.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/registry/RegKey.h"
#include "tests/testing/DemoSigning.h"
#include "tests/testing/RunProgram.h"
#include "tests/testing/TempRoot.h"

namespace {

using Outcome = Lodestar::Testing::ProgramOutcome;

class LodestarScriptTest : public ::testing::Test {
protected:
    // Runs the tool with `args`; `input` goes to its standard input.
    Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
        return Lodestar::Testing::RunProgram(LODESTAR_SCRIPT_PATH, args, input, root_);
    }
    // Every call writes the same script.js, replacing the previous script, and returns its path.
    std::string Script(const std::string& text) { return root_.Write("script.js", text).string(); }

    Lodestar::Testing::TempRoot root_;
};

// kEcho prints "start" once it starts and "got " plus each event, so its output shows both the
// order of events and any that were lost.
constexpr const char* kEcho =
    "var log;\n"
    "function tl_engine_start() { log = external.PluginFactory.Create('logging'); log.WriteToConsole('start'); }\n"
    "function tl_engine_queuehandler(e) { log.WriteToConsole('got ' + e); }\n";

TEST_F(LodestarScriptTest, DeliversEventsInOrderFromArgumentsFilesAndStandardInput) {
    // This file mixes a CRLF line end with UTF-8 text. The expected "got file one" shows that the
    // CR is stripped.
    const auto events = root_.Write("events.txt", "file one\r\nfile \xC3\xA9\n");
    // Sources are delivered in command-line order: --event, the file's lines, --event, then
    // standard input for "-".
    const auto o =
        Run({"--event", "first", "--events", events.string(), "--event", "last", "--events", "-", Script(kEcho)},
            "from stdin\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "start\ngot first\ngot file one\ngot file \xC3\xA9\ngot last\ngot from stdin\n");
}

TEST_F(LodestarScriptTest, StandardInputIsDeliveredLineByLineAsItArrives) {
    // The writer sends "two" only once the script has handled "one": a runner that waited for the
    // end of its input would see "late" instead, twenty seconds on.
    const auto out = root_.Path() / "out.txt";
    // The writer prints "one", then polls out.txt every 0.05 s, up to 400 times (20 s), for "got
    // one" before printing "two". Only a runner that handles lines as they arrive writes "got one"
    // in time.
    const std::string writer =
        "echo one; i=0; while [ $i -lt 400 ] && ! grep -q 'got one' " + Lodestar::Testing::ShellQuote(out.string()) +
        "; do sleep 0.05; i=$((i+1)); done; if [ $i -lt 400 ]; then echo two; else echo late; fi";
    const std::string command = "(" + writer + ") | " + Lodestar::Testing::ShellQuote(LODESTAR_SCRIPT_PATH) +
                                " --events - " + Lodestar::Testing::ShellQuote(Script(kEcho)) + " > " +
                                Lodestar::Testing::ShellQuote(out.string());
    // std::system returns the pipeline's status, which is that of its last command, the program.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Lodestar::Testing::ReadWholeFile(out), "start\ngot one\ngot two\n");
}

TEST_F(LodestarScriptTest, OverlongAndNulCarryingLinesAreReported) {
    const auto events = root_.Write(
        "events.txt", "ok 1\n" + std::string((16u << 20) + 1, 'x') + "\n" + std::string("a\0b\n", 4) + "ok 2");
    const auto o = Run({"--events", events.string(), Script(kEcho)});
    EXPECT_EQ(o.status, 0) << o.err;
    // The long line is dropped, the NUL line is cut to "a", and the unterminated "ok 2" is still
    // delivered.
    EXPECT_EQ(o.out, "start\ngot ok 1\ngot a\ngot ok 2\n");
    EXPECT_NE(o.err.find("events.txt:2 is longer than 16 MB; event dropped"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("events.txt:3 contains a NUL character; the event is cut there"), std::string::npos) << o.err;
}

TEST_F(LodestarScriptTest, AnEndlessLineEndsAtTheTimeOut) {
    // /dev/zero is one line that never ends: it is read in bounded memory until the time-out.
    const auto o = Lodestar::Testing::RunProgram(
        "timeout", {"60", LODESTAR_SCRIPT_PATH, "--timeout", "1", "--events", "/dev/zero", Script(kEcho)}, "", root_);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "start\n");
    EXPECT_NE(o.err.find("time-out reached"), std::string::npos) << o.err;
}

TEST_F(LodestarScriptTest, EventSourcesAndHandlersThatDoNotExistAreReported) {
    const struct {
        std::string file;
        const char* message;
    } unreadable[] = {
        {root_.Path().string(), "it is a folder"},
        {(root_.Path() / "absent.txt").string(), "No such file or directory"},
    };
    // Both sources exit 1 before the script runs.
    for (const auto& u : unreadable) {
        const auto o = Run({"--events", u.file, Script(kEcho)});
        EXPECT_EQ(o.status, 1) << u.file;
        EXPECT_NE(o.err.find("cannot read events file '" + u.file + "': " + u.message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");  // refused before the script starts
    }
    // A --queue-handler naming a missing function only brings a warning: the script starts, the
    // event goes unhandled, and the exit status is 0.
    const auto o = Run({"--queue-handler", "tl_engine_queue_handler", "--event", "e", Script(kEcho)});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "start\n");
    EXPECT_NE(o.err.find("the script has no function 'tl_engine_queue_handler'; its events will not be handled"),
              std::string::npos)
        << o.err;
}

// gcc tells of a sanitizer by a macro, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LODESTAR_SANITIZER_SHADOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LODESTAR_SANITIZER_SHADOW 1
#endif
#endif

TEST_F(LodestarScriptTest, RunningOutOfAddressSpaceIsExplained) {
#if defined(LODESTAR_SANITIZER_SHADOW)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#else
    // ulimit -v counts KiB, so 1000000 KiB / 1024 = 976.56, reported as 976 MB. exec hands the
    // limit to the program itself, with $0 the program path and $@ the script.
    const auto o = Lodestar::Testing::RunProgram(
        "sh", {"-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"", LODESTAR_SCRIPT_PATH, Script(kEcho)}, "", root_);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("lodestar-script: out of memory: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("address-space limit of 976 MB (ulimit -v)"), std::string::npos) << o.err;
#endif
}

TEST_F(LodestarScriptTest, CustomEntryPointsAndTimersRunUntilNothingIsLeft) {
    const auto o =
        Run({"--start", "begin", "--queue-handler", "handle",
             Script("var log;\n"
                    "function begin() {\n"
                    "  log = external.PluginFactory.Create('logging');\n"
                    "  timer.setTimeout(100, { OnTimeout: function () { external.EventQueue.Push('late'); } });\n"
                    "}\n"
                    "function handle(e) { log.WriteToConsole('handled ' + e); }\n")});
    // begin writes nothing, so the only output is the event the 100 ms timer pushes. The run then
    // ends by itself with exit 0.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "handled late\n");
}

TEST_F(LodestarScriptTest, TimeoutStopsAScriptThatNeverGoesIdle) {
    // A 20 ms interval keeps the script from ever going idle, so only the 0.5 s time-out ends it,
    // and that ending counts as success.
    const auto o = Run({"--timeout", "0.5",
                        Script("function tl_engine_start() { timer.setInterval(20, { OnTimeout: function () {} }); }\n"
                               "function tl_engine_queuehandler(e) {}\n")});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("time-out"), std::string::npos) << o.err;
}

TEST_F(LodestarScriptTest, TimeoutEndsEvenAScriptThatNeverReturns) {
    // The start function never returns, so the script is stuck at the time-out however late the
    // loaded machine lets it start (a spinning queue handler might not have been reached yet).
    // With no event queued the stuck start alone must count as not idle.
    const std::string script = Script(
        "function tl_engine_start() { for (;;) {} }\n"
        "function tl_engine_queuehandler(e) {}\n");
    // There are two runs, one with a queued event and one without, and each must end with status
    // 1.
    for (const auto& args : {std::vector<std::string>{"--timeout", "0.3", "--event", "never handled", script},
                             std::vector<std::string>{"--timeout", "0.3", script}}) {
        const auto o = Run(args);
        EXPECT_EQ(o.status, 1) << args.size();  // an abandoned script is a failure
        EXPECT_NE(o.err.find("abandoning it"), std::string::npos) << o.err;
    }
}

TEST_F(LodestarScriptTest, ScriptsThatCannotStartExitWithOne) {
    const struct {
        const char* name;
        const char* text;  // null: no file at all
    } cases[] = {
        {"missing file", nullptr},
        {"syntax error", "function tl_engine_start( {"},
        {"start throws",
         "function tl_engine_start() { throw new Error('no'); }\nfunction tl_engine_queuehandler(e) {}"},
        {"no start function", "function tl_engine_queuehandler(e) {}"},
    };
    for (const auto& c : cases) {
        // The null case passes the path of absent.js, which is never written.
        const std::string path = c.text ? Script(c.text) : (root_.Path() / "absent.js").string();
        // All four cases fail with status 1 and a message prefixed "lodestar-script: ".
        const auto o = Run({path});
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_NE(o.err.find("lodestar-script: "), std::string::npos) << c.name;
    }
}

TEST_F(LodestarScriptTest, VerifySignatureRunsOnlySignedScripts) {
    const std::string signedScript = Lodestar::Testing::DemoSigned(kEcho);
    std::string tampered = signedScript;
    // One character inside the signed code is changed: the s of 'start' becomes S.
    tampered[tampered.find("'start'") + 1] = 'S';
    const struct {
        const char* name;
        std::string text;
        int status;
    } cases[] = {{"signed", signedScript, 0}, {"tampered", tampered, 1}, {"unsigned", kEcho, 1}};
    for (const auto& c : cases) {
        // A run that fails verification prints nothing on stdout and names SignatureCheck in its
        // stderr.
        const auto o = Run({"--verify-signature", "--log-level", "3", "--event", "e", Script(c.text)});
        EXPECT_EQ(o.status, c.status) << c.name << ": " << o.err;
        EXPECT_EQ(o.out, c.status == 0 ? "start\ngot e\n" : "") << c.name;
        if (c.status != 0) {
            EXPECT_NE(o.err.find("SignatureCheck"), std::string::npos) << c.name << ": " << o.err;
        }
    }
    // Without the switch the signature comment is just a comment.
    EXPECT_EQ(Run({Script(signedScript)}).out, "start\n");
}

TEST_F(LodestarScriptTest, UsageErrorsExitWithTwo) {
    // The cases are no script, an unknown option, a non-numeric --timeout, log level 9, two
    // scripts, and --event with no value. Each exits 2 and prints usage.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", "x.js"},
        {"--timeout", "soon", "x.js"},
        {"--log-level", "9", "x.js"},
        {"a.js", "b.js"},
        {"x.js", "--event"},
    };
    for (const auto& args : cases) {
        const auto o = Run(args);
        EXPECT_EQ(o.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(o.err.find("Usage: lodestar-script"), std::string::npos);
    }
}

TEST_F(LodestarScriptTest, FailingHandlersAreReportedAndLaterEventsStillServed) {
    const auto bad = root_.Write("bad-events.txt", "ok 1\n\xFF\xFE broken\nthrow\nok 2\n");
    const auto o = Run({"--log-level", "4", "--events", bad.string(),
                        Script("var log;\n"
                               "function tl_engine_start() { log = external.PluginFactory.Create('logging'); }\n"
                               "function tl_engine_queuehandler(e) {\n"
                               "  if (e === 'throw') throw new Error('handler failed');\n"
                               "  log.WriteToConsole(e);\n"
                               "}\n")});
    // Status stays 0 despite both bad lines, and only "ok 1" and "ok 2" reach the console.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ok 1\nok 2\n");
    EXPECT_NE(o.err.find(":2 is not valid UTF-8 text; event skipped"), std::string::npos) << o.err;
    EXPECT_NE(
        o.err.find("[4 Error] AsyncScriptHost Zentra::Analytics::CAsyncScriptHost::thread: Failed processing event."),
        std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("handler failed"), std::string::npos) << o.err;
    // Log level 4 shows the "[4 Error]" record but no record of level 3.
    EXPECT_EQ(o.err.find("[3 "), std::string::npos);  // below the chosen level
}

TEST_F(LodestarScriptTest, RunsTheExampleScript) {
    // The example sends through "ga": keep its hits on this machine (nothing listens there).
    Mantle::CRegKey key;
    // ASSERT is used because the run below relies on the endpoint being set.
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Trellis"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"CollectEndpoint", L"https://127.0.0.1:9/collect"), ERROR_SUCCESS);
    key.Close();
    const auto o = Run({"--timeout", "20", "--event", "{\"name\":\"page_view\"}",
                        std::string(LODESTAR_EXAMPLES_DIR) + "/tl_bootstrap.js"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("engine started on x64"), std::string::npos) << o.out;
    // The processor count must be a positive number with no leading zero.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("operating system .+, [1-9][0-9]* processors\n"))) << o.out;
    EXPECT_NE(o.out.find("page_view"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("heartbeat"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("sent to ga: true"), std::string::npos) << o.out;
}

}  // namespace
