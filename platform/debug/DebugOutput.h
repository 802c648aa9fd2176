// OutputDebugStringW: text for an attached debugger.
//
// Without a debugger the text goes nowhere, as on Windows. With one attached (a tracer in
// /proc/self/status) it goes to standard error as UTF-8. A process may install its own sink (tests
// capture with it); the sink is called on the logging thread and must be thread-safe.
#pragma once

#include <functional>
#include <string_view>

void OutputDebugStringW(const wchar_t* text);

namespace Lodestar::Debug {

using DebugOutputSink = std::function<void(std::wstring_view)>;
// Replaces the sink; an empty function restores the default. Returns the previous sink.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace Lodestar::Debug
