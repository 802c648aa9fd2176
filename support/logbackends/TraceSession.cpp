/*
 * Keeps a trace session as a volatile key below the controller key. Start replaces the whole key
 * and writes "Session" last, Read treats a missing or zero "Session" as no session, and Stop
 * deletes the tree. The watcher reads once at construction. Its thread then loops: it arms a
 * change notification on the nearest existing key, rereads, calls back only on a difference, and
 * waits for that change or for the stop event.
 */
#include "support/logbackends/TraceSession.h"

#include <random>
#include <utility>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/window/MessageQueue.h"

namespace ETWLogging {
namespace {

constexpr DWORD kRetryMs = 1000;  // when no key at all could be watched

// Owns one HKEY and closes it at scope end. release hands ownership out, as WatchNearestKey does
// for the key it keeps watching.
class OpenedKey {
public:
    ~OpenedKey() {
        if (h_ != nullptr) RegCloseKey(h_);
    }
    HKEY* Put() { return &h_; }
    HKEY get() const { return h_; }
    HKEY release() { return std::exchange(h_, nullptr); }

private:
    HKEY h_ = nullptr;
};

// Succeeds only when both type and byte count match exactly; a REG_DWORD stored under "Session"
// counts as missing.
bool ReadNumber(HKEY key, const wchar_t* name, DWORD type, void* out, DWORD size) {
    DWORD got = 0, bytes = size;
    return RegQueryValueExW(key, name, nullptr, &got, static_cast<BYTE*>(out), &bytes) == ERROR_SUCCESS &&
           got == type && bytes == size;
}

DWORD SetNumber(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
}

std::uint64_t NewSessionId() {
    std::random_device random;
    std::uint64_t id = 0;
    while (id == 0) id = (static_cast<std::uint64_t>(random()) << 32) | random();
    return id;
}

}  // namespace

std::wstring TraceSessionKey(const internal::ETWAppProperties& properties) {
    return properties.controllerKey + L"\\TraceSession";
}

std::optional<TraceSession> ReadTraceSession(const internal::ETWAppProperties& properties) {
    OpenedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TraceSessionKey(properties).c_str(), 0, KEY_QUERY_VALUE, key.Put()) !=
        ERROR_SUCCESS)
        return std::nullopt;
    TraceSession session;
    // Only "Session" is required; a missing "Level" or "Flags" falls back to 3 or 0 below.
    if (!ReadNumber(key.get(), L"Session", REG_QWORD, &session.session, sizeof session.session) || session.session == 0)
        return std::nullopt;
    if (!ReadNumber(key.get(), L"Level", REG_DWORD, &session.level, sizeof session.level)) session.level = 3;
    if (!ReadNumber(key.get(), L"Flags", REG_DWORD, &session.flags, sizeof session.flags)) session.flags = 0;
    return session;
}

DWORD StartTraceSession(const internal::ETWAppProperties& properties, std::uint32_t level, std::uint32_t flags,
                        TraceSession& started) {
    // The controller key persists (created plainly); only the session below it is volatile.
    OpenedKey controller;
    DWORD rc =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, properties.controllerKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | DELETE, nullptr, controller.Put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // A session already on is replaced as a whole, so a watcher never sees old and new mixed.
    rc = RegDeleteTreeW(controller.get(), L"TraceSession");
    // ERROR_FILE_NOT_FOUND only means no session was on.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
    OpenedKey session;
    rc = RegCreateKeyExW(controller.get(), L"TraceSession", 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                         session.Put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    started = TraceSession{NewSessionId(), level, flags};
    // "Session" last: the session is on once it is there.
    if ((rc = SetNumber(session.get(), L"Level", REG_DWORD, &started.level, sizeof started.level)) != ERROR_SUCCESS ||
        (rc = SetNumber(session.get(), L"Flags", REG_DWORD, &started.flags, sizeof started.flags)) != ERROR_SUCCESS ||
        (rc = SetNumber(session.get(), L"Session", REG_QWORD, &started.session, sizeof started.session)) !=
            ERROR_SUCCESS)
        return rc;
    return ERROR_SUCCESS;
}

DWORD StopTraceSession(const internal::ETWAppProperties& properties) {
    // Deleting the key is the whole stop; a watcher then reads nullopt.
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, TraceSessionKey(properties).c_str());
}

CTraceSessionWatcher::CTraceSessionWatcher(internal::ETWAppProperties properties, Callback onChange)
    : properties_(std::move(properties)), onChange_(std::move(onChange)) {
    current_ = ReadTraceSession(properties_);
    // With no session on, nothing is reported until the first change.
    if (current_) onChange_(current_);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // If the event cannot be made, no thread runs and the destructor returns at once, so only the
    // first report is ever made.
    if (stop_ != nullptr) thread_ = std::thread([this] { Run(); });
}

CTraceSessionWatcher::~CTraceSessionWatcher() {
    if (stop_ == nullptr) return;
    SetEvent(stop_);
    // The join comes before CloseHandle because the thread is still waiting on `stop_`.
    if (thread_.joinable()) thread_.join();
    CloseHandle(stop_);
}

HKEY CTraceSessionWatcher::WatchNearestKey(void* event) const {
    // The session key itself when it exists, else its nearest existing ancestor (a change below
    // that one may be the session appearing).
    std::wstring path = TraceSessionKey(properties_);
    for (;;) {
        OpenedKey key;
        // Watches the whole subtree for name and value changes and signals `event` asynchronously.
        // Example: with no Controller key, the path shortens until an existing ancestor such as
        // SOFTWARE\Veltra\Logging opens.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_NOTIFY, key.Put()) == ERROR_SUCCESS &&
            RegNotifyChangeKeyValue(key.get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event,
                                    TRUE) == ERROR_SUCCESS)
            return key.release();
        // Reached once even the empty path could not be watched; Run then polls every kRetryMs.
        if (path.empty()) return nullptr;
        const auto cut = path.rfind(L'\\');
        // Example: "A\B\TraceSession" becomes "A\B", then "A", then "".
        path.resize(cut == std::wstring::npos ? 0 : cut);
    }
}

void CTraceSessionWatcher::Run() {
    HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (changed == nullptr) return;
    for (;;) {
        // The event is manual-reset, so an old signal must be cleared before the watch is armed
        // again, or the wait would return at once.
        ResetEvent(changed);
        HKEY watched = WatchNearestKey(changed);
        // Read after the watch is set, so no change falls between the two.
        try {
            auto now = ReadTraceSession(properties_);
            // A start, a stop, or a restart with a new id or other level or flags all differ,
            // because the optionals are compared by value.
            if (now != current_) {
                current_ = now;
                onChange_(current_);
            }
        } catch (...) {  // out of memory: try again on the next change
        }
        HANDLE handles[2] = {stop_, changed};
        // The stop event is first, so WAIT_OBJECT_0 means stop. A change or a timeout loops back
        // to rearm and reread.
        const DWORD woke = MsgWaitForMultipleObjects(2, handles, FALSE, watched != nullptr ? INFINITE : kRetryMs, 0);
        // Closing the key ends its notification; each round arms a new one.
        if (watched != nullptr) RegCloseKey(watched);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
    }
    CloseHandle(changed);
}

}  // namespace ETWLogging
