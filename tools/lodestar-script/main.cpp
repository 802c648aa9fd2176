// lodestar-script: runs a bootstrap script on the engine without a host.
//
//   lodestar-script [--event TEXT]... [--events FILE|-] [--timeout SECONDS]
//                   [--start NAME] [--queue-handler NAME] [--log-level N] [--verify-signature]
//                   SCRIPT.js
//
// Exit status: 0; 1 when the script cannot be read or parsed, its start function fails or a script
// stuck in a call had to be abandoned at the time-out; 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "platform/text/Utf.h"
#include "support/cli/CommandLineHelp.h"
#include "support/logbackends/DefaultBackends.h"
#include "support/logging/DiagnosticLogger.h"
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

// Appends each line of `in` as one event; invalid UTF-8 lines are reported and skipped.
void ReadEvents(std::istream& in, const std::string& source, std::vector<std::wstring>& events) {
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto text = Lodestar::Text::TryUtf8ToWide(line)) {
            events.push_back(std::move(*text));
        } else {
            std::fprintf(stderr, "lodestar-script: %s:%zu is not valid UTF-8 text; event skipped\n", source.c_str(),
                         number);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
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

    for (const auto& [isFile, text] : eventSources) {
        if (!isFile) {
            auto event = Lodestar::Text::TryUtf8ToWide(text);
            if (!event) return UsageError("--event text is not valid UTF-8");
            options.events.push_back(std::move(*event));
        } else if (text == "-") {
            ReadEvents(std::cin, "standard input", options.events);
        } else {
            std::ifstream in(text, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "lodestar-script: cannot read events file '%s'\n", text.c_str());
                return 1;
            }
            ReadEvents(in, text, options.events);
        }
    }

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
