// Trace sessions on this platform: the journal plays the ETW provider's session, and like ETW the
// back end writes nothing while no session has enabled it. A controller (lodestar-trace) starts a
// session by creating the volatile key HKEY_LOCAL_MACHINE\<controller key>\TraceSession (for the
// default application SOFTWARE\Veltra\Logging\Controller\TraceSession) with the DWORDs "Level" and
// "Flags" and the QWORD "Session" (a non-zero id), and stops it by deleting the key. Being
// volatile, a session never survives a reboot.
//
// CTraceSessionWatcher follows that key for one back end: it reports the session present at
// construction, then every change (a start, a stop, a restart with other settings) on its own
// thread, using registry change notification on the nearest existing ancestor of the key (so a
// change made by any process is seen). The thread is joined by the destructor; the callback is
// never called after it returns and must not call back into the watcher.
//
// Functions return Win32 codes; nothing throws but bad_alloc from the free functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/registry/RegistryTypes.h"
#include "support/logbackends/EtwAppProperties.h"

namespace ETWLogging {

struct TraceSession {
    std::uint64_t session = 0;
    std::uint32_t level = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const TraceSession&, const TraceSession&) = default;
};

// The session key's path below HKEY_LOCAL_MACHINE.
std::wstring TraceSessionKey(const internal::ETWAppProperties& properties);
// The session on now, or nullopt (no key, or a key without a usable "Session").
std::optional<TraceSession> ReadTraceSession(const internal::ETWAppProperties& properties);
// Starts a session with a new id (replacing one that is on). `started` receives it.
DWORD StartTraceSession(const internal::ETWAppProperties& properties, std::uint32_t level, std::uint32_t flags,
                        TraceSession& started);
// Stops the session: ERROR_FILE_NOT_FOUND when none is on.
DWORD StopTraceSession(const internal::ETWAppProperties& properties);

class CTraceSessionWatcher {
public:
    using Callback = std::function<void(const std::optional<TraceSession>&)>;
    // Calls `onChange` with the current session (when one is on) before returning, then from its
    // thread whenever the session changes.
    CTraceSessionWatcher(internal::ETWAppProperties properties, Callback onChange);
    ~CTraceSessionWatcher();
    CTraceSessionWatcher(const CTraceSessionWatcher&) = delete;
    CTraceSessionWatcher& operator=(const CTraceSessionWatcher&) = delete;

private:
    void Run();
    HKEY WatchNearestKey(void* event) const;

    internal::ETWAppProperties properties_;
    Callback onChange_;
    std::optional<TraceSession> current_;
    void* stop_ = nullptr;  // an event
    std::thread thread_;
};

}  // namespace ETWLogging
