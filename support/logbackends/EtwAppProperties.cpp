/*
 * Fills ETWAppProperties with the registry keys, folders, names and GUIDs that an application's
 * ETW logging uses. An application with its own key under the per-application logging root takes
 * its values from that key and its Controller, Session and Provider subkeys. Without such a key,
 * only the default application is accepted, and it gets fixed values. Folders sit under the
 * ProgramData known folder.
 */
#include "support/logbackends/EtwAppProperties.h"

#include "platform/com/ComRuntime.h"
#include "platform/files/KnownFolders.h"
#include "support/registry/ObfuscatedRegKey.h"

namespace ETWLogging::internal {
namespace {

constexpr const wchar_t* kDefaultApplication = L"Tarn";

std::wstring CommonAppData() {
    wchar_t* path = nullptr;
    std::wstring base;
    // On failure base stays empty, so every path below becomes just its suffix. The buffer is
    // freed whether or not the call succeeded.
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, &path) == S_OK && path != nullptr)
        base = path;
    CoTaskMemFree(path);
    return base;
}

bool ReadString(const std::wstring& keyName, const wchar_t* value, std::wstring& out) {
    Mantle::CObfuscatedRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, keyName.c_str(), KEY_READ) != ERROR_SUCCESS) return false;
    return key.QueryStringValue(value, out) == ERROR_SUCCESS;
}

bool ReadGuid(const std::wstring& keyName, const wchar_t* value, GUID& out) {
    std::wstring text;
    if (!ReadString(keyName, value, text)) return false;
    const auto guid = Lodestar::Com::ParseGuid(text);
    if (!guid) return false;
    out = *guid;
    return true;
}

}  // namespace

DWORD ETWAppProperties::Initialize(const std::optional<std::wstring>& application) {
    try {
        const std::wstring app = application.value_or(kDefaultApplication);
        const std::wstring base = CommonAppData();
        const std::wstring appKey = L"SOFTWARE\\Veltra.logging\\" + app;
        Mantle::CRegKey probe;
        if (probe.Open(HKEY_LOCAL_MACHINE, appKey.c_str(), KEY_READ) == ERROR_SUCCESS) {
            probe.Close();
            std::wstring logSuffix = L"\\Veltra\\VXLOGS";
            std::wstring etlSuffix = L"\\Veltra\\VXLOGS\\ETW";
            // These two results are not checked: unlike the five values below, they do not decide
            // success.
            ReadString(appKey, L"Log Path", logSuffix);
            ReadString(appKey, L"ETL Path", etlSuffix);
            ETWAppProperties p;
            p.loggingKey = appKey;
            p.controllerKey = appKey + L"\\Controller";
            p.providerKey = appKey + L"\\Provider";
            p.logPath = base + logSuffix;
            p.etlPath = base + etlSuffix;
            p.etlFile = p.etlPath + L"\\vxlogs.etl";
            // All five values are required, and the first one missing fails the call. Because p is
            // local, the object keeps its earlier properties on failure.
            if (!ReadString(p.controllerKey, L"Controller Path", p.controllerPath) ||
                !ReadString(p.controllerKey, L"Owner Mutex Name", p.ownerMutexName) ||
                !ReadGuid(appKey + L"\\Session", L"Session ID Guid", p.sessionId) ||
                !ReadString(appKey + L"\\Session", L"Session Name", p.sessionName) ||
                !ReadGuid(p.providerKey, L"Provider Guid", p.providerGuid))
                return ERROR_INVALID_PARAMETER;
            *this = std::move(p);
            return ERROR_SUCCESS;
        }
        // A named application without its own key is refused. Only no name, or the default name,
        // falls back to the built-in settings.
        if (app != kDefaultApplication) return ERROR_INVALID_PARAMETER;
        ETWAppProperties p;
        p.loggingKey = L"SOFTWARE\\Veltra\\Logging";
        p.controllerKey = L"SOFTWARE\\Veltra\\Logging\\Controller";
        p.providerKey = L"SOFTWARE\\Veltra\\Logging\\Provider";
        p.logPath = base + L"\\Veltra\\VXLOGS";
        p.etlPath = base + L"\\Veltra\\VXLOGS\\ETW";
        p.etlFile = p.etlPath + L"\\vxlogs.etl";
        p.ownerMutexName = L"Global\\Veltra.{0696D115-BE52-46c3-BFEE-D73A305B6581}";
        p.sessionId = kDefaultSessionId;
        p.sessionName = L"Veltra.{E4367DA7-2B80-47f3-86D2-7626A18FC6F4}";
        p.providerGuid = kDefaultProviderGuid;
        *this = std::move(p);
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace ETWLogging::internal
