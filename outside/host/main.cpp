// plinth-host: stands in for the host module framework. It loads the message bus library and the
// module, creates, initialises and starts the module, publishes sample traffic and sends requests
// on the bus, and on SIGINT, SIGTERM or the end of --run-for stops, uninitialises and destroys the
// module. Its own notes go to standard error; standard output belongs to the module (the script's
// console) and to the replies of --request, one payload per line.
// See HostOptions.h for the command line.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "outside/host/HostOptions.h"
#include "outside/host/ModuleHost.h"
#include "outside/host/StopSignals.h"
#include "platform/text/Utf.h"
#include "support/cli/CommandLineHelp.h"

namespace {

using Plinth::CStopSignals;
using Clock = CStopSignals::Clock;

// How long the bus waits for the reply to a --request.
constexpr std::chrono::milliseconds kRequestTimeout{10000};

Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal"; }

int Run(const Plinth::HostOptions& options, CStopSignals& signals) {
    const std::string folder = Plinth::ProgramFolder();
    Plinth::CModuleHost host(options.modulePath.empty() ? folder + "liblodestar.so" : options.modulePath,
                             folder + "libcourier.so");
    auto failed = [&]() {
        std::cerr << host.LastError() << "\n";
        if (host.Shutdown() != MODULE_STATUS_SUCCESS) std::cerr << host.LastError() << "\n";
        return 1;
    };
    if (host.Load() != MODULE_STATUS_SUCCESS) return failed();
    std::cerr << "plinth-host: loaded " << host.ModulePath() << " " << host.ModuleVersion() << " ("
              << host.ModuleVersionNumber() << ")\n";
    if (host.Create(options.name) != MODULE_STATUS_SUCCESS) return failed();
    if (host.Initialize(options.v1, options.settings) != MODULE_STATUS_SUCCESS) return failed();
    if (host.Start() != MODULE_STATUS_SUCCESS) return failed();
    const auto started = Clock::now();
    std::cerr << "plinth-host: started " << Lodestar::Text::WideToUtf8(options.name) << "\n";

    int exitCode = 0;
    std::optional<Clock::time_point> end;
    if (options.runForSeconds) end = started + Seconds(*options.runForSeconds);
    bool stop = false;
    if (!options.publish.empty()) {
        const auto publishAt = started + Seconds(options.publishDelaySeconds);
        stop = signals.WaitUntil(end ? std::min(publishAt, *end) : publishAt);
        if (!stop && end && *end < publishAt) {
            std::cerr << "plinth-host: --run-for ended before --publish-delay; nothing published\n";
        } else if (!stop) {
            for (const auto& message : options.publish) {
                if (message.request) {
                    std::wstring answer;
                    if (host.Request(message.name, message.payload, kRequestTimeout, answer) != MODULE_STATUS_SUCCESS) {
                        std::cerr << host.LastError() << "\n";
                        exitCode = 1;
                    } else {
                        std::cout << Lodestar::Text::WideToUtf8(answer) << std::endl;
                    }
                } else if (host.Publish(message.name, message.payload) != MODULE_STATUS_SUCCESS) {
                    std::cerr << host.LastError() << "\n";
                    exitCode = 1;
                } else {
                    std::cerr << "plinth-host: published " << Lodestar::Text::WideToUtf8(message.name) << "\n";
                }
            }
        }
    }
    if (!stop) stop = signals.WaitUntil(end);
    if (stop) {
        std::cerr << "plinth-host: " << SignalName(signals.Received()) << " received, stopping\n";
        signals.AllowImmediateExit();
    }
    if (host.Stop() != MODULE_STATUS_SUCCESS || host.Shutdown() != MODULE_STATUS_SUCCESS) return failed();
    std::cerr << "plinth-host: stopped\n";
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else, so every thread started later inherits the blocked stop signals.
    CStopSignals signals;
    Plinth::HostOptions options;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version")
            return *Lodestar::Cli::AnswerHelpOrVersion(argv[i], "plinth-host", "");
    }
    if (!Plinth::ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        return Lodestar::Cli::UsageError("plinth-host", error, Plinth::HostUsage());
    }
    if (options.help) {
        std::cout << Plinth::HostUsage();
        return 0;
    }
    return Run(options, signals);
}
