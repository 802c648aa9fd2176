/*
 * Keeps the single Mantle handler in an atomic slot and routes every Mantle message to it.
 * RegisterHandler fills the slot by compare-and-swap, but only when it is empty, already holds
 * this handler, or holds the built-in debugger-output handler. UnregisterHandler empties it only
 * for the handler that holds it. LogText installs the built-in handler lazily, so messages logged
 * before any registration still reach the debugger output.
 */
#include "support/logging/MantleLogger.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <string>

#include "platform/com/ComTypes.h"
#include "platform/com/SystemMessage.h"
#include "platform/debug/DebugOutput.h"
#include "platform/text/Utf.h"

namespace Mantle {
namespace {

// Null means no handler is registered; the next LogText then installs the default one.
std::atomic<ILoggingHandler*> g_handler{nullptr};

constexpr std::string_view kFile = "internal_logging";
constexpr std::string_view kRegister = "Mantle::CLogger::RegisterHandler";
constexpr std::string_view kUnregister = "Mantle::CLogger::UnregisterHandler";

// Handler addresses as the 32-bit numbers the messages print.
std::uint32_t Address(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Sends a message to one specific handler, bypassing the registration slot.
template <class... Args>
void LogTo(ILoggingHandler* handler, std::string_view function, std::wstring_view format, const Args&... args) {
    // Skipping null lets the mismatch report go to both handlers without checking either.
    if (handler == nullptr) return;
    handler->Log(kLogKindError, kFile, function, __LINE__, Lodestar::Logging::FormatWide(format, args...));
}

}  // namespace

void CDefaultLoggingHandler::Log(int kind, std::string_view file, std::string_view function, int line,
                                 std::wstring_view text) {
    // Kind 0 produces no output; kinds other than 1 and 2 print as [UNKNOWN].
    if (kind == kLogKindNone) return;
    const wchar_t* format = kind == kLogKindInfo    ? L"%s(%d): [INFO]: [%s]: %s\n"
                            : kind == kLogKindError ? L"%s(%d): [ERROR]: [%s]: %s\n"
                                                    : L"%s(%d): [UNKNOWN]: [%s]: %s\n";
    // The narrow file and function names are widened from UTF-8 so that all four fields fit the
    // wide %s format.
    const std::wstring line_text = Lodestar::Logging::FormatWide(
        format, Lodestar::Text::Utf8ToWide(file), line, Lodestar::Text::Utf8ToWide(function), std::wstring(text));
    OutputDebugStringW(line_text.c_str());
}

CDefaultLoggingHandler* CDefaultLoggingHandler::Instance() {
    static CDefaultLoggingHandler handler;
    return &handler;
}

ILoggingHandler* CLogger::RegisteredHandler() { return g_handler.load(std::memory_order_acquire); }

std::uint32_t CLogger::RegisterHandler(ILoggingHandler* handler) {
    if (handler == nullptr) {
        Log(kLogKindError, kFile, kRegister, __LINE__, L"%s: Cannot Register (NULL) handler",
            Lodestar::Com::SystemMessage(ERROR_INVALID_PARAMETER));
        return ERROR_INVALID_PARAMETER;
    }
    ILoggingHandler* current = g_handler.load(std::memory_order_acquire);
    // On failure compare_exchange_weak reloads current, so the loop retries only while the slot
    // still holds something replaceable. Example: with the default registered, the bridge swaps
    // in; a second, different handler then finds the bridge and falls out to the error.
    while (current == nullptr || current == handler || current == CDefaultLoggingHandler::Instance()) {
        if (g_handler.compare_exchange_weak(current, handler, std::memory_order_acq_rel)) return ERROR_SUCCESS;
    }
    Log(kLogKindError, kFile, kRegister, __LINE__,
        L"%s: Registered Logging Handler 0x%08X cannot be replaced with 0x%08X",
        Lodestar::Com::SystemMessage(ERROR_INVALID_STATE), Address(current), Address(handler));
    return ERROR_INVALID_STATE;
}

std::uint32_t CLogger::UnregisterHandler(ILoggingHandler* handler) {
    if (handler == nullptr) {
        Log(kLogKindError, kFile, kUnregister, __LINE__, L"%s: Cannot Unregister (NULL) handler",
            Lodestar::Com::SystemMessage(ERROR_INVALID_PARAMETER));
        return ERROR_INVALID_PARAMETER;
    }
    ILoggingHandler* current = g_handler.load(std::memory_order_acquire);
    if (current == nullptr) {
        Log(kLogKindError, kFile, kUnregister, __LINE__,
            L"%s: Request to Unregister Logging handler 0x%08X, but none are registered",
            Lodestar::Com::SystemMessage(ERROR_INVALID_STATE), Address(handler));
        return ERROR_INVALID_STATE;
    }
    if (current == handler) {
        ILoggingHandler* expected = handler;
        if (g_handler.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return ERROR_SUCCESS;
        // If another thread changed the slot after the load, expected now holds that handler, and
        // the report names it as the registered one.
        current = expected;
    }
    const std::wstring reason = Lodestar::Com::SystemMessage(ERROR_INVALID_STATE);
    constexpr std::wstring_view kMismatch =
        L"%s: Failed to Unregister Logging handler (requested handler 0x%08X != registered handler 0x%08X)";
    // Sent straight to both handlers rather than through Log, so each side sees the mismatch
    // whichever one is in the slot.
    LogTo(current, kUnregister, kMismatch, reason, Address(handler), Address(current));
    LogTo(handler, kUnregister, kMismatch, reason, Address(handler), Address(current));
    return ERROR_INVALID_STATE;
}

void CLogger::LogText(int kind, std::string_view file, std::string_view function, int line, std::wstring_view text) {
    ILoggingHandler* handler = g_handler.load(std::memory_order_acquire);
    if (handler == nullptr) {
        // If another thread registered a handler meanwhile, this registration fails and the reload
        // picks up that handler instead.
        RegisterHandler(CDefaultLoggingHandler::Instance());
        handler = g_handler.load(std::memory_order_acquire);
        if (handler == nullptr) return;
    }
    // Handler exceptions never leave LogText: std::bad_alloc triggers one fixed error text to the
    // same handler, anything else is dropped.
    try {
        handler->Log(kind, file, function, line, text);
    } catch (const std::bad_alloc&) {
        handler->Log(kLogKindError, file, function, line, L"General memory-allocation failure in Mantle logger.");
    } catch (...) {
    }
}

}  // namespace Mantle
