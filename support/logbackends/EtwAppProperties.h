// ETWLogging::internal::ETWAppProperties: where an application's ETW logging is configured and
// what its trace session is called.
//
// For the default application "Tarn" (also when no application name is given) the properties are
// built in: HKEY_LOCAL_MACHINE, "SOFTWARE\Veltra\Logging" with its sub-keys "Controller" and
// "Provider", the log path base + "\Veltra\VXLOGS", the ETL path base + "\Veltra\VXLOGS\ETW", the
// ETL file "vxlogs.etl" in it, and the fixed owner mutex, session and provider identities (base =
// the common application data folder, created if missing). When the key
// "SOFTWARE\Veltra.logging\<application>" exists under HKEY_LOCAL_MACHINE they come from it
// instead, read through the obfuscating registry key: optional "Log Path" and "ETL Path" (appended
// to base), and the required "Controller\Controller Path", "Controller\Owner Mutex Name",
// "Session\Session ID Guid", "Session\Session Name" and "Provider\Provider Guid". Any other
// application without such a key, or a key missing a required value, fails.
//
// Plain data once initialised; Initialize runs on the thread that creates the logger.
#pragma once

#include <optional>
#include <string>

#include "platform/com/Guid.h"
#include "platform/registry/RegistryTypes.h"

namespace ETWLogging::internal {

// {E16CA450-55CC-11E0-B8AF-0800200C9A66}
inline constexpr GUID kDefaultProviderGuid{
    0xE16CA450, 0x55CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
// {491FB070-54CC-11E0-B8AF-0800200C9A66}
inline constexpr GUID kDefaultSessionId{0x491FB070, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

struct ETWAppProperties {
    HKEY root = HKEY_LOCAL_MACHINE;
    std::wstring loggingKey;
    std::wstring controllerKey;
    std::wstring providerKey;
    std::wstring logPath;
    std::wstring etlPath;
    std::wstring etlFile;
    std::wstring ownerMutexName;
    GUID sessionId{};
    std::wstring sessionName;
    GUID providerGuid{};
    std::wstring controllerPath;

    // 0, or ERROR_INVALID_PARAMETER (87) when the application's properties cannot be found.
    DWORD Initialize(const std::optional<std::wstring>& application);
};

}  // namespace ETWLogging::internal
