// lodestar-script: runs a bootstrap script on the engine without a host.
//
//   lodestar-script [--event TEXT]... [--events FILE|-] [--timeout SECONDS]
//                   [--start NAME] [--queue-handler NAME] [--log-level N] [--verify-signature]
//                   SCRIPT.js
//
// Exit status: 0; 1 when the script or an events file cannot be read, the script cannot be parsed,
// its start function fails or a script stuck in a call had to be abandoned at the time-out; 2 for
// a usage error. A process killed by running out of memory under an address-space limit says so.
//
// Events from files and standard input are delivered line by line as they arrive; a line of more
// than 16 MB is dropped, one that is not UTF-8 skipped and one with a NUL cut there, each with a
// message on standard error.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/text/Utf.h"
#include "support/cli/CommandLineHelp.h"
#include "support/logbackends/DefaultBackends.h"
#include "support/logging/DiagnosticLogger.h"
#include "tools/lodestar-script/EventFeed.h"
#include "tools/lodestar-script/ScriptRunner.h"
#include "tools/lodestar-script/StderrLogBackend.h"

namespace {

constexpr const char* kUsage =
    "Usage: lodestar-script [OPTION]... SCRIPT.js\n"
    "Runs SCRIPT.js as the engine's bootstrap script: calls its start function, delivers each\n"
    "--event and each line of --events to its queue handler, in the order given, and exits\n"
    "when no event and no timer is left, or after --timeout seconds.\n"
    "\n"
    "Options:\n"
    "  --event TEXT          deliver TEXT as one event\n"
    "  --events FILE         deliver each line of FILE as one event (- reads standard input)\n"
    "  --timeout SECONDS     stop after SECONDS even when events or timers are left\n"
    "  --start NAME          start function (default tl_engine_start)\n"
    "  --queue-handler NAME  queue handler (default tl_engine_queuehandler)\n"
    "  --log-level N         print diagnostics of level N (1-6) and above on standard error\n"
    "  --verify-signature    run the script only if it carries a valid signature (lodestar-sign script)\n"
    "  -h, --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Exit status: 0; 1 when the script cannot be read or parsed, its start function fails or a script\n"
    "stuck in a call had to be abandoned at the time-out; 2 for a usage error.\n";

int UsageError(const std::string& message) { return Lodestar::Cli::UsageError("lodestar-script", message, kUsage); }

bool ParseNumber(const char* text, double& out) {
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0';
}

// A process under an address-space limit (ulimit -v) that runs out of it dies in the JavaScript
// engine, which aborts or faults when it cannot map memory. Say so before the signal takes its
// course; the message is made beforehand, as the handler may only write.
std::string gOutOfMemoryMessage;

void OnFatalSignal(int signal) {
    const std::string& m = gOutOfMemoryMessage;
    ssize_t ignored = ::write(STDERR_FILENO, m.data(), m.size());
    (void)ignored;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void ExplainOutOfMemory() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    gOutOfMemoryMessage =
        "lodestar-script: out of memory: the process stopped because it could not get memory "
        "within its address-space limit of " +
        std::to_string(limit.rlim_cur >> 20) +
        " MB (ulimit -v); the JavaScript engine alone reserves several GB of address space\n";
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGTRAP}) std::signal(signal, OnFatalSignal);
}

}  // namespace

int main(int argc, char** argv) {
    ExplainOutOfMemory();
    Lodestar::Tools::ScriptRunOptions options;
    std::optional<unsigned> logLevel;
    std::vector<std::pair<bool, std::string>> eventSources;  // (is file, event text or file name) in order
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        if (const auto status =
                Lodestar::Cli::AnswerHelpOrVersion(arg == "-h" ? "--help" : arg, "lodestar-script", kUsage))
            return *status;
        if (arg == "--verify-signature") {
            options.verifySignature = true;
            continue;
        }
        if (arg == "--event" || arg == "--events" || arg == "--timeout" || arg == "--start" ||
            arg == "--queue-handler" || arg == "--log-level") {
            const char* v = value(arg.c_str());
            if (v == nullptr) return UsageError(arg + " needs a value");
            if (arg == "--event") {
                eventSources.emplace_back(false, v);
            } else if (arg == "--events") {
                eventSources.emplace_back(true, v);
            } else if (arg == "--timeout") {
                double seconds = 0;
                if (!ParseNumber(v, seconds) || seconds < 0) return UsageError("--timeout needs a number of seconds");
                options.timeoutSeconds = seconds;
            } else if (arg == "--start" || arg == "--queue-handler") {
                auto name = Lodestar::Text::TryUtf8ToWide(v);
                if (!name || name->empty()) return UsageError(arg + " needs a function name");
                (arg == "--start" ? options.startFunction : options.queueHandler) = *name;
            } else {
                double level = 0;
                if (!ParseNumber(v, level) || level < 1 || level > 6 || level != static_cast<unsigned>(level)) {
                    return UsageError("--log-level needs a level from 1 to 6");
                }
                logLevel = static_cast<unsigned>(level);
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') return UsageError("unknown option " + arg);
        if (!options.script.empty()) return UsageError("only one script may be given");
        options.script = arg;
    }
    if (options.script.empty()) return UsageError("no script given");

    Lodestar::Tools::EventFeed feed;
    for (const auto& [isFile, text] : eventSources) {
        if (!isFile) {
            auto event = Lodestar::Text::TryUtf8ToWide(text);
            if (!event) return UsageError("--event text is not valid UTF-8");
            feed.AddText(std::move(*event));
        } else if (!feed.AddFile(text)) {
            return 1;
        }
    }
    options.feed = &feed;

    if (!logLevel) {
        Lodestar::Logging::InstallDefaultBackends();  // wherever the engine's logging configuration says
    } else {
        const unsigned level = *logLevel;
        Zentra::CDiagnosticLogger::SetBackendFactory([level](const Zentra::LoggerIdentity&) {
            return std::make_unique<Lodestar::Tools::StderrLogBackend>(level);
        });
    }
    const int status = Lodestar::Tools::RunScript(options);
    std::fflush(stdout);
    Zentra::CDiagnosticLogger::Destroy();
    return status;
}
