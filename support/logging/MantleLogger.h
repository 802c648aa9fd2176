// Mantle::CLogger: the support library's own small logger, and its handlers.
//
// One handler is registered at a time. Log() formats the message and hands it to the handler; with
// none registered it first registers the built-in CDefaultLoggingHandler, which sends lines to the
// debugger output. The diagnostic logger registers its bridge (CMantleLogHandler) once it exists.
// Any thread may log; the handler pointer is atomic, and handlers are registered once at start.
// Results are Win32 codes: 0, 87 (null handler), 5023 (another handler is registered).
#pragma once

#include <cstdint>
#include <string_view>

#include "support/logging/WideFormat.h"

namespace Mantle {

// Message kinds: 0 (dropped by the default handler), 1 information, 2 error, anything else unknown.
enum LogKind : int { kLogKindNone = 0, kLogKindInfo = 1, kLogKindError = 2 };

class ILoggingHandler {
public:
    virtual ~ILoggingHandler() = default;
    virtual void Log(int kind, std::string_view file, std::string_view function, int line, std::wstring_view text) = 0;
};

// "%s(%d): [INFO]: [%s]: %s\n" and its [ERROR] / [UNKNOWN] forms, to OutputDebugStringW.
class CDefaultLoggingHandler final : public ILoggingHandler {
public:
    void Log(int kind, std::string_view file, std::string_view function, int line, std::wstring_view text) override;
    static CDefaultLoggingHandler* Instance();
};

class CLogger {
public:
    static std::uint32_t RegisterHandler(ILoggingHandler* handler);
    static std::uint32_t UnregisterHandler(ILoggingHandler* handler);
    static ILoggingHandler* RegisteredHandler();

    // Hands a finished message to the handler (registering the default one when none is).
    static void LogText(int kind, std::string_view file, std::string_view function, int line, std::wstring_view text);

    template <class... Args>
    static void Log(int kind, std::string_view file, std::string_view function, int line, std::wstring_view format,
                    const Args&... args) {
        LogText(kind, file, function, line, Lodestar::Logging::FormatWide(format, args...));
    }
};

}  // namespace Mantle
