/*
 * Keeps one logger per process, made lazily by Get from the identity and factory stored in a
 * ProcessState that is never freed. The constructor keeps the back end only when Initialize
 * succeeds, and registers a bridge handler with Mantle's logger. Log and Bridge forward to the
 * back end. Destroy detaches the instance under the mutex and then deletes it.
 */
#include "support/logging/DiagnosticLogger.h"

#include <atomic>
#include <mutex>

#include "support/logging/MantleLogHandler.h"
#include "support/logging/MantleLogger.h"

namespace Zentra {
namespace {

struct ProcessState {
    std::mutex mutex;
    LoggerIdentity identity;
    BackendFactory factory;
    std::atomic<CDiagnosticLogger*> instance{nullptr};
};

ProcessState& State() {
    static auto* state = new ProcessState;  // outlives every static destructor that might log
    return *state;
}

bool PresentButEmpty(const std::optional<std::wstring>& s) { return s.has_value() && s->empty(); }

}  // namespace

CDiagnosticLogger::CDiagnosticLogger(std::unique_ptr<ETWLogging::CLoggingIf> backend, const LoggerIdentity& identity) {
    // A group or host that is present but empty is rejected here; an absent one is passed on.
    // Without a back end the logger still exists and Log returns kLogNoBackend.
    if (backend && !PresentButEmpty(identity.group) && !PresentButEmpty(identity.host) &&
        backend->Initialize(identity.group, identity.module, identity.host) == 0) {
        backend_ = std::move(backend);
    }
    auto bridge = std::make_unique<ETWLogging::CMantleLogHandler>();
    // The bridge is kept only when registration returned 0, so the destructor unregisters only
    // what was registered.
    if (Mantle::CLogger::RegisterHandler(bridge.get()) == 0) bridge_ = std::move(bridge);
}

CDiagnosticLogger::~CDiagnosticLogger() {
    if (bridge_) Mantle::CLogger::UnregisterHandler(bridge_.get());
}

CDiagnosticLogger* CDiagnosticLogger::Get() {
    ProcessState& s = State();
    // The acquire load pairs with the release store below. The second check under the mutex stops
    // two threads from both creating a logger.
    if (auto* existing = s.instance.load(std::memory_order_acquire)) return existing;
    std::lock_guard lock(s.mutex);
    if (auto* existing = s.instance.load(std::memory_order_relaxed)) return existing;
    std::unique_ptr<ETWLogging::CLoggingIf> backend;
    if (s.factory) {
        try {
            // A throwing factory leaves the logger without a back end instead of failing Get.
            backend = s.factory(s.identity);
        } catch (...) {
            backend.reset();
        }
    }
    auto* logger = new CDiagnosticLogger(std::move(backend), s.identity);
    s.instance.store(logger, std::memory_order_release);
    return logger;
}

CDiagnosticLogger* CDiagnosticLogger::Existing() { return State().instance.load(std::memory_order_acquire); }

void CDiagnosticLogger::Destroy() {
    ProcessState& s = State();
    CDiagnosticLogger* logger;
    {
        std::lock_guard lock(s.mutex);
        // The instance is detached under the lock but deleted outside it; a later Get builds a new
        // logger from the current identity and factory.
        logger = s.instance.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete logger;
}

// Only loggers made after this call see the new identity; an existing instance keeps its back end.
void CDiagnosticLogger::SetIdentity(const LoggerIdentity& identity) {
    std::lock_guard lock(State().mutex);
    State().identity = identity;
}

LoggerIdentity CDiagnosticLogger::Identity() {
    std::lock_guard lock(State().mutex);
    return State().identity;
}

void CDiagnosticLogger::SetBackendFactory(BackendFactory factory) {
    std::lock_guard lock(State().mutex);
    State().factory = std::move(factory);
}

bool CDiagnosticLogger::IsEnabled(std::uint32_t level) const { return backend_ && backend_->IsEnabled(level); }

std::uint32_t CDiagnosticLogger::Log(std::uint32_t level, std::string_view file, std::string_view function, int line,
                                     std::wstring_view text) {
    if (!backend_) return kLogNoBackend;
    try {
        // Start runs before every write, and a non-zero result is returned instead of writing.
        if (const std::uint32_t started = backend_->Start(); started != 0) return started;
        // Texts longer than kLogCutThreshold are cut to kLogCutLength characters before writing.
        if (text.size() > kLogCutThreshold) text = text.substr(0, kLogCutLength);
        return backend_->Write(file, function, line, level, text);
    } catch (...) {
        return kLogNoBackend;
    }
}

void CDiagnosticLogger::Bridge(std::string_view file, std::string_view function, int line, std::uint32_t level,
                               std::wstring_view text) {
    // Results and exceptions are discarded; Bridge has no way to report them.
    if (!backend_) return;
    try {
        backend_->Write(file, function, line, level, text);
    } catch (...) {
    }
}

}  // namespace Zentra
