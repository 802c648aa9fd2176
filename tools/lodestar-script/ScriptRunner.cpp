#include "tools/lodestar-script/ScriptRunner.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "engine/AsyncScriptHost.h"
#include "engine/OrrinScriptHostImpl.h"
#include "platform/scripting/JscEngine.h"
#include "platform/text/Utf.h"
#include "tools/lodestar-script/EventFeed.h"

namespace Lodestar::Tools {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(5);
// Idle must hold this long before the runner believes it (a timer callback or handler may be
// about to queue more work).
constexpr auto kSettle = std::chrono::milliseconds(30);
// How long a time-out waits for the script's current call to return.
constexpr auto kStopGrace = std::chrono::seconds(2);

void Error(const std::string& text) { std::fprintf(stderr, "lodestar-script: %s\n", text.c_str()); }

bool Expired(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

}  // namespace

int RunScript(const ScriptRunOptions& options) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(options.script, error);
    {
        std::ifstream probe(path, std::ios::binary);
        if (error || !probe || std::filesystem::is_directory(path)) {
            Error("cannot read script '" + options.script + "'");
            return 1;
        }
    }

    Zentra::Analytics::COrrinScriptHostImpl engine;
    engine.SetSetting(L"Analytics.Script.InitializeFrom", L"file");
    engine.SetSetting(L"Analytics.Script.Bootstrap", Text::Utf8ToWide(path.string()));
    engine.SetSetting(L"Analytics.Script.EntryPoint.Start", options.startFunction);
    engine.SetSetting(L"Analytics.Script.EntryPoint.QueueHandler", options.queueHandler);
    // The engine offers the plugins of the registration list, as in the module: each "msgbus"
    // plugin opens its own connection to the bus library found beside this program or in the host
    // framework's install folder (without one, its methods answer false); "da" the same way, its
    // aggregator answering queries over that bus when there is one; "xmlUpdate" as well.
    if (engine.CreateAsyncHost() != MODULE_STATUS_SUCCESS) {
        Error("the engine did not start");
        return 1;
    }
    auto* host = dynamic_cast<Zentra::Analytics::CAsyncScriptHost*>(engine.ScriptHost());
    if (host == nullptr) {
        Error("the engine did not start");
        return 1;
    }
    host->SetVerifySignature(options.verifySignature);
    if (engine.Start() != MODULE_STATUS_SUCCESS) {
        Error("the engine did not start");
        return 1;
    }

    std::optional<Clock::time_point> deadline;
    if (options.timeoutSeconds) {
        deadline = Clock::now() +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options.timeoutSeconds));
    }
    using Outcome = Zentra::Analytics::CAsyncScriptHost::StartOutcome;
    while (host->StartResult() == Outcome::Pending && !Expired(deadline)) std::this_thread::sleep_for(kPoll);
    if (host->StartResult() == Outcome::Failed) {
        Error("the script did not load or its start function '" + Text::WideToUtf8(options.startFunction) +
              "' failed (run with --log-level 4 to see why)");
        engine.Stop();
        return 1;
    }

    if (host->QueueHandlerMissing()) {
        Error("the script has no function '" + Text::WideToUtf8(options.queueHandler) +
              "'; its events will not be handled");
    }
    for (const auto& text : options.events) host->PostEvent(Zentra::Script::ScriptVariable(text));

    // Events still arriving (a pipe, a growing file) are delivered as they come.
    std::atomic<bool> stopFeed{false};
    std::atomic<bool> feedDone{options.feed == nullptr};
    std::thread feeder;
    if (options.feed != nullptr) {
        feeder = std::thread([&] {
            options.feed->Run([&](std::wstring text) { host->PostEvent(Zentra::Script::ScriptVariable(text)); },
                              stopFeed);
            feedDone.store(true);
        });
    }
    auto endFeed = [&] {
        stopFeed.store(true);
        if (feeder.joinable()) feeder.join();
    };

    std::optional<Clock::time_point> idleSince;
    while (!Expired(deadline)) {
        if (feedDone.load() && host->IsIdle()) {
            if (!idleSince) idleSince = Clock::now();
            if (Clock::now() - *idleSince >= kSettle) break;
        } else {
            idleSince.reset();
        }
        std::this_thread::sleep_for(kPoll);
    }
    const bool feedEnded = feedDone.load();
    endFeed();
    // A start function still running at the time-out is as stuck as a busy queue handler.
    if (Expired(deadline) && (host->StartResult() == Outcome::Pending || !host->IsIdle() || !feedEnded)) {
        Error("time-out reached; stopping the script");
        // The script thread stops after its current call; a call that never returns (a script
        // looping for ever) cannot be waited for, so the runner gives it a moment and then leaves.
        std::promise<void> stopped;
        auto done = stopped.get_future();
        std::thread stopper([&] {
            engine.Stop();
            stopped.set_value();
        });
        if (done.wait_for(kStopGrace) != std::future_status::ready) {
            Error("the script does not return from its current call; abandoning it");
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(1);
        }
        stopper.join();
    }
    engine.Stop();
    engine.DestroyAsyncHost();
    return 0;
}

}  // namespace Lodestar::Tools
