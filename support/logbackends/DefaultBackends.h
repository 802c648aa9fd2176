// The choice of the diagnostic logger's back end, and its installation.
//
// The DWORD "Logging Mechanism" under HKEY_LOCAL_MACHINE\SOFTWARE\Veltra\Logging, read through the
// obfuscating registry key, selects the back end: 1 the file back end (CLogging), any other value,
// a missing value or a key that cannot be opened the ETW back end (CETWLogging, whose events go to
// the systemd journal). The diagnostic logger itself lives in the support library, which cannot
// depend on this one, so every program (the module, enlist, the tools) calls
// InstallDefaultBackends once at start, before its first diagnostic; until then, or without it,
// the logger has no back end and logs nothing.
//
// Any thread; nothing throws.
#pragma once

#include <memory>

#include "platform/com/ComTypes.h"

#include "support/logging/DiagnosticLogger.h"

namespace Lodestar::Logging {

inline constexpr DWORD kLoggingMechanismFile = 1;

// The "Logging Mechanism" value; 0 when it is missing or cannot be read.
DWORD ReadLoggingMechanism();
// A new, not yet initialised back end for `identity` as "Logging Mechanism" selects it.
std::unique_ptr<ETWLogging::CLoggingIf> CreateDefaultBackend(const Zentra::LoggerIdentity& identity);
// Makes CreateDefaultBackend the factory of the diagnostic logger's next creation.
void InstallDefaultBackends();

}  // namespace Lodestar::Logging
