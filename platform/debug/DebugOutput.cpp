/*
 * Routes OutputDebugStringW to the installed sink when there is one, else to standard error while
 * a tracer is attached. SetDebugOutputSink swaps the sink under the same mutex.
 */
#include "platform/debug/DebugOutput.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/text/Utf.h"

namespace {

std::mutex g_mutex;
Lodestar::Debug::DebugOutputSink& Sink() {
    // Allocated and never deleted, so the sink still exists if text is logged during static
    // destruction.
    static auto* sink = new Lodestar::Debug::DebugOutputSink;
    return *sink;
}

bool DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
    }
    return false;
}

}  // namespace

void OutputDebugStringW(const wchar_t* text) {
    if (text == nullptr) return;
    Lodestar::Debug::DebugOutputSink sink;
    {
        std::lock_guard lock(g_mutex);
        // Copied under the lock and called outside it, so a slow sink does not hold up other
        // threads, and a sink that calls SetDebugOutputSink does not deadlock.
        sink = Sink();
    }
    if (sink) {
        sink(text);
        return;
    }
    if (DebuggerAttached()) {
        const std::string utf8 = Lodestar::Text::WideToUtf8(text);
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    }
}

namespace Lodestar::Debug {

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
    std::lock_guard lock(g_mutex);
    DebugOutputSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

}  // namespace Lodestar::Debug
