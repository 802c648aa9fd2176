// ScriptRunner: runs a bootstrap script on the engine as the module would (same script thread, same
// "external", "internal" and "timer", a fresh variable store and plugin factory with the built-in
// plugins), calls its start function, feeds it events and waits until it has nothing left to do.
//
// Used from the tool's main thread. Failures are reported on standard error and in the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Lodestar::Tools {

class EventFeed;

struct ScriptRunOptions {
    std::string script;                // path of the script file (UTF-8)
    std::vector<std::wstring> events;  // delivered in order, one String event each
    // Delivered after `events`, from a feeding thread while the script runs; the run is not idle
    // before the feed has ended.
    EventFeed* feed = nullptr;
    std::optional<double> timeoutSeconds;
    std::wstring startFunction = L"tl_engine_start";
    std::wstring queueHandler = L"tl_engine_queuehandler";
    bool verifySignature = false;  // refuse a script whose signature trailer does not verify
};

// 0: ran until idle (or the time-out); 1: the script could not be read or parsed, or its start
// function failed. A script without the queue handler function is run, with a warning.
int RunScript(const ScriptRunOptions& options);

}  // namespace Lodestar::Tools
