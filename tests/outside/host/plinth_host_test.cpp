// plinth-host end to end: the real program loads the real module and bus library beside it, runs
// a bootstrap script installed at the engine's default path under a temporary LODESTAR_ROOT,
// publishes messages the script receives through "msgbus", and stops cleanly on a signal. Failing
// steps and usage errors end with their message and exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "support/registry/RegKey.h"
#include "tests/testing/TempRoot.h"

// Each test writes a bootstrap script or data files under the fixture's temporary root, then
// starts the host binary with posix_spawn in a process group of its own, with stdout and stderr
// going to files in that root. It then polls those files and waitpid for the text and exit code it
// expects. The fixture keeps the child's pid so that its destructor can kill the whole group when
// an assertion ends a test early; WaitForExit clears that pid once the child has been reaped.
// Tests that check hits first start an HTTPS collector on loopback and write registry settings
// that point the engine at it, before the host is spawned.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bootstrap script the engine runs. tl_engine_start creates the logging and msgbus plugins, prints
// the results of Initialize and Subscribe for 'test.ping', and tl_engine_queuehandler prints each
// event it gets. As a result, every stdout line comes from one of these two functions.
constexpr const char* kScript =
    "var log, bus;\n"
    "function tl_engine_start() {\n"
    "  log = external.PluginFactory.Create('logging');\n"
    "  bus = external.PluginFactory.Create('msgbus');\n"
    "  log.WriteToConsole('init ' + bus.Initialize(external.EventQueue) + ' subscribe ' + "
    "bus.Subscribe('test.ping'));\n"
    "}\n"
    "function tl_engine_queuehandler(e) { log.WriteToConsole('got ' + e); }\n";

// Complete stdout expected once both 'test.ping' messages are handled: the start line, then each
// payload inside the bus's JSON envelope, in publish order. 'test.other' never shows, because the
// script subscribes to 'test.ping' only.
constexpr const char* kExpectedOutput =
    "init true subscribe true\n"
    "got {\"type\":\"MessageBusPlugin\",\"version\":\"2\",\"payload\":{\"name\":\"test.ping\",\"payload\":{\"n\":1}}}\n"
    "got "
    "{\"type\":\"MessageBusPlugin\",\"version\":\"2\",\"payload\":{\"name\":\"test.ping\",\"payload\":{\"n\":2}}}\n";

// Returns the whole file as bytes. A file that cannot be opened yields an empty string rather than
// an error, so a poll that finds nothing just tries again.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PlinthHostTest : public ::testing::Test {
protected:
    // Passing the negative pid signals the whole group that Spawn created, so anything the host
    // started dies as well; waitpid then reaps the host. pid_ is 0 once the child was reaped
    // elsewhere, so nothing is signalled twice.
    ~PlinthHostTest() override {
        // A failed test must not leave the host running.
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The path is relative to root_, and any test that runs kScript must call this before Spawn.
    void InstallScript() { root_.Write("opt/common/Veltra/Trellis/tl_bootstrap.js", kScript); }

    // Starts `program` with `args` in a process group of its own, output into files of the root.
    void Spawn(const fs::path& program, const std::vector<std::string>& args) {
        // argv[0] is the program path. The vector borrows the caller's strings, which stay alive
        // until posix_spawn returns.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both files are truncated at each spawn, so a test that spawns more than once reads only
        // the latest run's output.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Group 0 together with POSIX_SPAWN_SETPGROUP makes a new group whose id is the child's
        // pid. This is what lets kill(-pid_, ...) and kill(-group, 0) reach the host and
        // everything it starts.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Under AddressSanitizer, the leak check at the host's exit crashes in the sanitizer itself
        // (its thread scan misreads the dynamic TLS of threads that JavaScriptCore, loaded with the
        // module through dlopen, leaves running); the module's memory is checked in-process by the
        // module tests instead. The variable means nothing to other builds.
        std::vector<std::string> environment{"LSAN_OPTIONS=detect_leaks=0"};
        // Copies the rest of the environment but drops any inherited LSAN_OPTIONS, so the value
        // set above is the only one the host sees; rfind at position 0 tests for a prefix.
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).rfind("LSAN_OPTIONS=", 0) != 0) environment.emplace_back(*e);
        }
        // envp points into the strings of environment, which must outlive the posix_spawn call
        // below.
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno. The action and attribute
        // objects are destroyed whatever the result.
        const int error = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ASSERT_EQ(error, 0) << "cannot start " << program;
    }

    // Checks the stdout file every 20 ms until it contains text anywhere or timeout passes. A
    // timeout only returns false and leaves the process running.
    bool WaitForOutput(const std::string& text, Clock::duration timeout) {
        for (const auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
            if (Slurp(out_).find(text) != std::string::npos) return true;
        }
        return false;
    }

    // The exit code once the host has exited on its own, within `timeout`; nullopt otherwise.
    std::optional<int> WaitForExit(Clock::duration timeout) {
        for (const auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the host still runs, so the loop keeps
            // polling; a return of pid_ means the child has been reaped.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                const pid_t group = pid_;
                // Cleared before the checks, so the destructor never signals a group this host no
                // longer owns.
                pid_ = 0;
                // Nothing the host started may outlive it in its process group.
                EXPECT_EQ(kill(-group, 0), -1) << "processes left in the host's group";
                // Signal 0 only probes the group, and ESRCH is the answer when no process is left
                // in it.
                EXPECT_EQ(errno, ESRCH);
                // A normal exit returns its code. Death by a signal is a test failure and returns
                // -1, which can never equal an exit code a test expects.
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                ADD_FAILURE() << "the host ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
                return -1;
            }
        }
        // A timeout leaves pid_ set, so the destructor still kills the group if the test stops
        // here.
        return std::nullopt;
    }

    // Takes args by value, so the caller's list is untouched, and replaces every "{root}" with the
    // root path; 6 is the length of "{root}". For example, "{root}/traffic.txt" becomes the
    // traffic file inside the root.
    std::vector<std::string> WithRoot(std::vector<std::string> args) const {
        for (auto& arg : args) {
            for (auto at = arg.find("{root}"); at != std::string::npos; at = arg.find("{root}")) {
                arg.replace(at, 6, root_.Path().string());
            }
        }
        return args;
    }

    // A collector on loopback that the engine posts to: "CollectEndpoint" and "CABundle" set.
    Lodestar::Collector::CHitCollector* StartCollector() {
        const std::string certificate = (root_.Path() / "cert.pem").string();
        const std::string key = (root_.Path() / "key.pem").string();
        std::string error;
        EXPECT_TRUE(Lodestar::Collector::MakeSelfSignedCertificate(certificate, key, 2, error)) << error;
        // The collector is given port 0, and the URL below uses Port() after Start, so the
        // endpoint carries the port the collector actually bound.
        collector_ = std::make_unique<Lodestar::Collector::CHitCollector>(
            Lodestar::Collector::CollectorOptions{"127.0.0.1", 0, certificate, key, ""});
        EXPECT_TRUE(collector_->Start()) << collector_->Error();
        // Failures here are EXPECTs, so callers check HasFailure before using the collector. The
        // settings must be written before Spawn so the host reads them at start.
        Mantle::CRegKey settings;
        EXPECT_EQ(settings.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Trellis"), ERROR_SUCCESS);
        EXPECT_EQ(settings.SetStringValue(
                      L"CollectEndpoint",
                      (L"https://127.0.0.1:" + std::to_wstring(collector_->Port()) + L"/collect").c_str()),
                  ERROR_SUCCESS);
        EXPECT_EQ(settings.SetStringValue(L"CABundle", std::wstring(certificate.begin(), certificate.end()).c_str()),
                  ERROR_SUCCESS);
        return collector_.get();
    }

    // Declared first, so it is built before out_ and err_, whose initializers call root_.Path().
    // The destructor body kills the host before any member is destroyed, and root_ is destroyed
    // last, after collector_.
    Lodestar::Testing::TempRoot root_;
    std::unique_ptr<Lodestar::Collector::CHitCollector> collector_;
    fs::path out_ = root_.Path() / "stdout.txt";
    fs::path err_ = root_.Path() / "stderr.txt";
    // 0 whenever there is no unreaped child; every path that reaps the host resets it.
    pid_t pid_ = 0;
};

// One host run: its arguments, which may hold {root}, the signal sent after the second message
// arrives, and the name the host prints for that signal.
struct SignalCase {
    const char* label;
    std::vector<std::string> args;
    int signal;
    const char* signalName;
};

// gtest uses this to print the parameter, so failure messages show the label rather than raw bytes
// of the struct.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class PlinthHostSignalTest : public PlinthHostTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(PlinthHostSignalTest, PublishedMessagesReachTheQueueHandlerAndASignalStopsTheHostCleanly) {
    InstallScript();
    // CRLF, an empty line and a message nobody subscribed to: only the two "test.ping" arrive.
    root_.Write("traffic.txt", "test.ping\t{\"n\":1}\r\n\ntest.other\t{}\ntest.ping\t{\"n\":2}\n");
    Spawn(PLINTH_HOST_PATH, WithRoot(GetParam().args));
    // The second payload arriving means both were handled, since they come in order; only then is
    // the complete output compared.
    ASSERT_TRUE(WaitForOutput("\"n\":2", 20s)) << "stdout: " << Slurp(out_) << "\nstderr: " << Slurp(err_);
    EXPECT_EQ(Slurp(out_), kExpectedOutput);

    // Timing starts before the signal, so the check below bounds how long the shutdown takes.
    const auto signalled = Clock::now();
    // The signal goes to the host alone, not to its group, so the host must stop anything it
    // started itself for WaitForExit's group check to pass.
    ASSERT_EQ(kill(pid_, GetParam().signal), 0);
    const auto exitCode = WaitForExit(5s);
    ASSERT_TRUE(exitCode.has_value()) << "still running 5 s after the signal; stderr: " << Slurp(err_);
    EXPECT_EQ(*exitCode, 0) << Slurp(err_);
    EXPECT_LT(Clock::now() - signalled, 5s);
    const std::string err = Slurp(err_);
    // 'test.other' is still published although nobody subscribes, so stderr reports it while
    // stdout does not.
    EXPECT_NE(err.find("published test.other"), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(GetParam().signalName) + " received, stopping\nplinth-host: stopped\n"),
              std::string::npos)
        << err;
}

// Two variants. One runs without --v1, with messages on the command line, a 0.5 s delay and a
// setting, and is stopped by SIGTERM. The other runs with --v1, reads messages from the file
// written in the test, and is stopped by SIGINT. The lambda names each instance after its label.
INSTANTIATE_TEST_SUITE_P(
    Variants, PlinthHostSignalTest,
    ::testing::Values(SignalCase{"V2CommandLineSigterm",
                                 {"--publish", "test.ping={\"n\":1}", "--publish", "test.other={}", "--publish",
                                  "test.ping={\"n\":2}", "--publish-delay", "0.5", "--setting", "a=b"},
                                 SIGTERM,
                                 "SIGTERM"},
                      SignalCase{"V1PublishFileSigint",
                                 {"--v1", "--name", "Lodestar Test", "--publish-file", "{root}/traffic.txt"},
                                 SIGINT,
                                 "SIGINT"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlinthHostTest, RunForEndsTheHostByItselfBeforeALaterPublishDelay) {
    InstallScript();
    // --run-for 0.3 ends the run long before the 30 s --publish-delay. The host must therefore
    // exit by itself within WaitForExit's 10 s and publish nothing, so no 'got' line appears.
    Spawn(PLINTH_HOST_PATH, {"--run-for", "0.3", "--publish-delay", "30", "--publish", "test.ping={\"n\":1}"});
    const auto exitCode = WaitForExit(10s);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0) << Slurp(err_);
    EXPECT_NE(Slurp(err_).find("--run-for ended before --publish-delay; nothing published"), std::string::npos);
    EXPECT_EQ(Slurp(out_).find("got"), std::string::npos);
}

TEST_F(PlinthHostTest, RequestsPrintTheRepliesOfTheModulesAggregator) {
    // The script creates the 'da' plugin, initializes it and sends two 'view' actions with
    // DATestTime 1000 and 1500. Its one printed line holds the version and the three results.
    root_.Write(
        "opt/common/Veltra/Trellis/tl_bootstrap.js",
        "var log, da;\n"
        "function tl_engine_start() {\n"
        "  log = external.PluginFactory.Create('logging');\n"
        "  da = external.PluginFactory.Create('da');\n"
        "  log.WriteToConsole('da ' + da.GetVersion() + ' ' + da.Initialize('da', '{\"a\":\"b\"}', '{}') + ' ' +\n"
        "    da.Send('{\"Action\":\"view\",\"DATestTime\":\"1000\"}') + ' ' +\n"
        "    da.Send('{\"Action\":\"view\",\"DATestTime\":\"1500\"}'));\n"
        "}\n"
        "function tl_engine_queuehandler(e) {}\n");
    // One aggregate, id 1, of type AG_TOTAL with HT_FOREVER history, matching Action 'view'; the
    // QueryData reply expected below holds the count 2 under "1000".
    root_.Write("opt/common/Veltra/Trellis/DAConfig.json",
                R"({"data":[{"id":1,"aggregate_type":"AG_TOTAL","history_type":"HT_FOREVER","history_value":0,)"
                R"("field_name":"","conditions":{"Action":"view"}}]})");
    // Only the parent folder is made; the last assertion expects the module to have written
    // DAData.bin one level below it.
    fs::create_directories(root_.Path() / "var/lib/Veltra");
    // Requests go out after the 1 s delay and the run ends at 2 s. The four requests are a list
    // query, a data query for id 1, a payload that is not JSON, and a name with no subscriber.
    Spawn(
        PLINTH_HOST_PATH,
        {"--publish-delay", "1", "--run-for", "2", "--request",
         R"(Data_Aggregator={"Version":"1.0","Method":"QueryAvailable"})", "--request",
         R"(Data_Aggregator={"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_TOTAL","Start":0,"End":0}]})",
         "--request", "Data_Aggregator=not json", "--request", "nobody.listens={}"});
    const auto exitCode = WaitForExit(30s);
    ASSERT_TRUE(exitCode.has_value()) << Slurp(err_);
    EXPECT_EQ(*exitCode, 1) << Slurp(err_);  // the request nobody answers
    const std::string out = Slurp(out_);
    EXPECT_NE(out.find("da 1 true true true\n"), std::string::npos) << out;
    // Replies print one per line in request order: the available ids, the total, then the parse
    // error, which comes back as a JSON reply rather than as a failed request.
    EXPECT_NE(
        out.find("{\"IDS\":[1]}\n[{\"ID\":1,\"Data\":[{\"1000\":2}]}]\n{\"Error\":-2147418097,\"ErrMsg\":"
                 "\"Error occurred while parsing input Json payload. RapidJson error code: 3 ,error offset: 1\"}\n"),
        std::string::npos)
        << out;
    // The unanswered request is reported on stderr with its status name and number, and it is the
    // only one of the four that fails.
    EXPECT_NE(Slurp(err_).find("Request nobody.listens failed: MODULE_STATUS_NO_SUBSCRIBERS(2147483662)"),
              std::string::npos)
        << Slurp(err_);
    // The module saved the series when it stopped.
    EXPECT_TRUE(fs::exists(root_.Path() / "var/lib/Veltra/Trellis/DAData.bin"));
}

// args and message may hold {root}. In the cases below, a failing step exits with 1 and a usage
// error with 2.
struct FailureCase {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
};

TEST_F(PlinthHostTest, FailingStepsAndUsageErrorsExitWithTheirMessage) {
    const std::string bus = (fs::path(PLINTH_HOST_PATH).parent_path() / "libcourier.so").string();
    const std::vector<FailureCase> cases = {
        {{"--module", "{root}/missing.so"},
         1,
         "Loading {root}/missing.so failed: MODULE_STATUS_NOT_FOUND(2147483658): "},
        // A library without the module's table: the bus library answers null for any other object id.
        {{"--module", bus}, 1, "CreateObject failed: MODULE_STATUS_NOT_FOUND(2147483658)\n"},
        {{"--bogus"}, 2, "plinth-host: unknown option \"--bogus\"\nUsage: plinth-host"},
        {{"--run-for"}, 2, "--run-for wants a value"},
        {{"--run-for", "-1"}, 2, "--run-for wants a number of seconds, not \"-1\""},
        {{"--publish-delay", "soon"}, 2, "--publish-delay wants a number of seconds"},
        {{"--publish", "no-payload"}, 2, "--publish wants NAME=VALUE, not \"no-payload\""},
        {{"--request", "=payload"}, 2, "--request wants NAME=VALUE, not \"=payload\""},
        {{"--setting", "=value"}, 2, "--setting wants NAME=VALUE"},
        {{"--publish-file", "{root}/none.txt"}, 2, "cannot read --publish-file {root}/none.txt"},
        {{"--publish-file", "{root}/traffic.txt"}, 2, "traffic.txt line 2 wants NAME<tab>VALUE, not \"no tab\""},
    };
    root_.Write("traffic.txt", "test.ping\t{}\nno tab\n");
    // All cases share one fixture, and each Spawn truncates the same stdout and stderr files, so
    // each check sees only its own case.
    for (const auto& c : cases) {
        const auto args = WithRoot(c.args);
        // The message goes through WithRoot as a one-element list so that its {root} matches the
        // expanded arguments.
        const std::string message = WithRoot({c.message})[0];
        // Names the first one or two arguments so that a failing case can be told apart.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : std::string()));
        Spawn(PLINTH_HOST_PATH, args);
        const auto exitCode = WaitForExit(10s);
        ASSERT_TRUE(exitCode.has_value());
        EXPECT_EQ(*exitCode, c.exitCode);
        EXPECT_NE(Slurp(err_).find(message), std::string::npos) << Slurp(err_);
    }
}

TEST_F(PlinthHostTest, ABusLibraryTheModuleRefusesFailsInitializeModule) {
    // A copy of the host with the module and a bus library that others may write to: the host loads
    // it, but the module, which loads the bus itself with --v1, refuses such a file.
    const fs::path folder = root_.Path() / "bin";
    fs::create_directories(folder);
    // Copies the host and both libraries so that only the copy of libcourier.so gets the extra
    // permission and the built files stay as they are.
    const fs::path built = fs::path(PLINTH_HOST_PATH).parent_path();
    for (const char* file : {"plinth-host", "liblodestar.so", "libcourier.so"})
        fs::copy_file(built / file, folder / file);
    fs::permissions(folder / "libcourier.so", fs::perms::others_write, fs::perm_options::add);
    InstallScript();
    // --run-for 0 stops the host right after start, so a nonzero exit can only come from start-up.
    Spawn(folder / "plinth-host", {"--v1", "--run-for", "0"});
    const auto exitCode = WaitForExit(10s);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 1);
    EXPECT_NE(Slurp(err_).find("InitializeModule failed: MODULE_STATUS_UNKNOWN_EXCEPTION(2147483663): the module "
                               "refuses to load the bus library " +
                               (folder / "libcourier.so").string() + ": it, or a folder on its path, may be written"),
              std::string::npos)
        << Slurp(err_);
}

TEST_F(PlinthHostTest, TheExampleScriptKeepsPublishedTextsInsideTheirHitParameters) {
    // Payload texts that would add or replace Measurement Protocol parameters, or lose characters,
    // if the example put them into a record without encoding them.
    auto& collector = *StartCollector();
    // StartCollector reports with EXPECT, so the test stops here if any setup step failed.
    ASSERT_FALSE(HasFailure());
    fs::create_directories(root_.Path() / "opt/common/Veltra/Trellis");
    // The example script is copied unchanged, so the checks below hold for that script itself.
    fs::copy_file(fs::path(LODESTAR_EXAMPLES_DIR) / "tl_bootstrap.js",
                  root_.Path() / "opt/common/Veltra/Trellis/tl_bootstrap.js");

    // Three publishes whose texts hold &, =, % and +. Each must arrive as one hit, with its text
    // intact in el.
    Spawn(PLINTH_HOST_PATH, {"--publish-delay", "0.5", "--run-for", "60",  //
                             "--publish", R"(Demo.PageView={"page":"/x&tid=UA-EVIL&cid=attacker&t=transaction"})",
                             "--publish", R"(Demo.PageView={"page":"50% off + free"})", "--publish",
                             R"(Demo.Purchase={"item":"book&ea=refund","value":"7&ev=1000000"})"});
    ASSERT_TRUE(collector.WaitForHits(3, std::chrono::seconds(30))) << Slurp(out_) << Slurp(err_);
    const auto hits = collector.Hits();
    ASSERT_EQ(hits.size(), 3u);
    const char* labels[] = {"/x&tid=UA-EVIL&cid=attacker&t=transaction", "50% off + free", "book&ea=refund"};
    const char* actions[] = {"Demo.PageView", "Demo.PageView", "Demo.Purchase"};
    // Hits are checked by index, so they must arrive in publish order.
    for (std::size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(hits[i].body);
        EXPECT_EQ(hits[i].Param("el"), labels[i]);
        EXPECT_EQ(hits[i].Param("ea"), actions[i]);
        EXPECT_EQ(hits[i].Param("tid"), "UA-000000-1");
        EXPECT_EQ(hits[i].Param("t"), "event");
        EXPECT_NE(hits[i].Param("cid"), "attacker");
        // Each of these names must appear exactly once, so no payload text added a second tid,
        // cid, t, ea or el.
        for (const char* name : {"tid", "cid", "t", "ea", "el"}) {
            std::size_t count = 0;
            for (const auto& [n, v] : hits[i].params) count += n == name;
            EXPECT_EQ(count, 1u) << name;
        }
        // A value that is not a number is not sent as one.
        EXPECT_FALSE(hits[i].Has("ev"));
    }
}

TEST_F(PlinthHostTest, HitsQueuedWhenTheHostIsKilledAreDeliveredByTheNextRun) {
    auto& collector = *StartCollector();
    ASSERT_FALSE(HasFailure());
    // Sends `count` hits named prefix0, prefix1, ... at the start.
    auto install = [&](const std::string& prefix, int count) {
        root_.Write("opt/common/Veltra/Trellis/tl_bootstrap.js",
                    "var log, ga;\n"
                    "function tl_engine_start() {\n"
                    "  log = external.PluginFactory.Create('logging');\n"
                    "  ga = external.PluginFactory.Create('ga');\n"
                    "  var ready = ga.Initialize('ga', '{\"Category\":\"ec\"}', '{\"trackerId\":\"UA-KILL-1\"}');\n"
                    "  var sent = 0;\n"
                    "  for (var i = 0; i < " +
                        std::to_string(count) +
                        "; i++)\n"
                        "    if (ga.Send('{\"ClientId\":\"" +
                        prefix + "' + i + '\",\"UniqueId\":\"" + prefix +
                        "' + i + '\"}')) sent++;\n"
                        "  log.WriteToConsole('ga ' + ready + ' sent ' + sent);\n"
                        "}\n"
                        "function tl_engine_queuehandler(e) {}\n");
    };

    // While the collector answers posts with status 503, the first run cannot deliver any of its
    // 20 hits.
    collector.SetFault({Lodestar::Collector::CollectFault::Kind::Status, 503});
    install("k", 20);
    Spawn(PLINTH_HOST_PATH, {"--run-for", "120"});
    ASSERT_TRUE(WaitForOutput("ga true sent 20\n", 30s)) << Slurp(out_) << Slurp(err_);
    // Waits for at least one post attempt, so the kill comes after the hits were queued and
    // delivery was tried.
    for (const auto end = Clock::now() + 20s; collector.Attempts() == 0 && Clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(collector.Attempts(), 1u);
    // SIGKILL to the whole group gives the host no chance to shut down, so only what it kept
    // before this point can reach the next run.
    ASSERT_EQ(kill(-pid_, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    // The host was reaped here, not in WaitForExit, so pid_ is cleared by hand.
    pid_ = 0;
    ASSERT_TRUE(WIFSIGNALED(status));

    // An empty fault lets the collector accept posts again before the second run.
    collector.SetFault({});
    install("after", 1);
    Spawn(PLINTH_HOST_PATH, {"--run-for", "120"});
    // 21 is the 20 queued 'k' hits plus the single 'after0' hit of the second run.
    ASSERT_TRUE(collector.WaitForHits(21, 30s)) << collector.HitCount() << Slurp(out_) << Slurp(err_);
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(20s).has_value());
    const auto hits = collector.Hits();
    ASSERT_EQ(hits.size(), 21u);  // none of them was taken before the kill: each arrives once
    // The queued hits come first, in send order k0 through k19, before the second run's own hit.
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(hits[i].Param("cid"), "k" + std::to_string(i));
    EXPECT_EQ(hits[20].Param("cid"), "after0");
}

}  // namespace
