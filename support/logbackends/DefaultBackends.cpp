/*
 * Picks the diagnostic logger's back end from a registry value and registers that choice as the
 * logger's factory.
 */
#include "support/logbackends/DefaultBackends.h"

#include "support/logbackends/EtwLogging.h"
#include "support/logbackends/FileLogging.h"
#include "support/registry/ObfuscatedRegKey.h"

namespace Lodestar::Logging {

DWORD ReadLoggingMechanism() {
    try {
        Mantle::CObfuscatedRegKey key;
        // Every failure, including an exception, reads as 0, which selects the ETW back end.
        if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Logging", KEY_READ) != ERROR_SUCCESS) return 0;
        DWORD value = 0;
        if (key.QueryDWORDValue(L"Logging Mechanism", value) != ERROR_SUCCESS) return 0;
        return value;
    } catch (...) {
        return 0;
    }
}

std::unique_ptr<ETWLogging::CLoggingIf> CreateDefaultBackend(const Zentra::LoggerIdentity& identity) {
    try {
        // A back end that throws while being made is reported as nullptr.
        if (ReadLoggingMechanism() == kLoggingMechanismFile) return std::make_unique<ETWLogging::CLogging>();
        return std::make_unique<ETWLogging::CETWLogging>(identity.application);
    } catch (...) {
        return nullptr;
    }
}

void InstallDefaultBackends() { Zentra::CDiagnosticLogger::SetBackendFactory(&CreateDefaultBackend); }

}  // namespace Lodestar::Logging
