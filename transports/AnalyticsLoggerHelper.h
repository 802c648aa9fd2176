// CAnalyticsLoggerHelper: formats the transport log's records and opens its file.
//
// The transport log records every delivery attempt of the senders as one JSON line in
// "$(FOLDERID_ProgramData)\Veltra\Trellis\TransportsLog.txt", when the REG_DWORD
// "enableLegacyAutomationLogs" of HKEY_LOCAL_MACHINE\Software\Veltra\VxTrellis is 1 (the key is
// opened for reading and writing; the answer is kept in memory and read again when the registry
// reports a change of the key: CCachedRegistryDwordReader). A record is
//   {"uniqueId":..,"transports":[..],"status":"Success"|"Fail"|"Unprocessed"|"Error","timeStamp":"YYYY-MM-DD
//   hh:mm:ssZ","data":..}
// where a member text that itself parses as a JSON object is embedded as that object. The file
// is UTF-8, opened for appending for each record and closed right after (CAnalyticsLogger::Log),
// so other programs may read, move or delete it at any time. A missing log folder is created,
// parents included.
//
// Ownership: Instance() creates one helper per process on first use and hands it out shared; a
// helper made directly (tests) serves whoever holds it. The registry reader and the expander are
// injected (null: the real ones).
// Threads: any; FormatRecord takes the helper's lock around its one document, and the
// instance accessor is guarded by a global mutex.
// Failure: GetStream returns null when the switch is off, the kind is unknown (level 4) or the
// stream cannot be made; a stream that failed to open is returned as it is (Log reports it).
// Nothing throws.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/placeholders/CommonReplacements.h"
#include "transports/RegistryDwordReader.h"

namespace Zentra::Analytics {

enum class LogKind : int {
    TransportsLog = 0,  // "TransportsLog.txt": every record of every sender
    RawTrackLog = 1,    // "RawTrackLog.txt"
};

enum RecordStatus : int {
    RecordFail = 0,
    RecordSuccess = 1,
    RecordUnprocessed = 2,
};

class CAnalyticsLoggerHelper {
public:
    static constexpr const wchar_t* kSwitchKey = L"Software\\Veltra\\VxTrellis";
    static constexpr const wchar_t* kSwitchValue = L"enableLegacyAutomationLogs";
    static constexpr const wchar_t* kLogFolder = L"$(FOLDERID_ProgramData)\\Veltra\\Trellis";

    static std::shared_ptr<CAnalyticsLoggerHelper> Instance();

    explicit CAnalyticsLoggerHelper(std::shared_ptr<IRegistryDwordReader> registry = nullptr,
                                    std::shared_ptr<Mantle::CommonReplacements> replacements = nullptr);
    virtual ~CAnalyticsLoggerHelper();

    virtual std::wstring FormatRecord(const std::wstring& uniqueId, const std::vector<std::wstring>& transports,
                                      int status, const std::wstring& data);
    // An open (or failed) UTF-8 stream appending to the log of `kind`; null as stated above.
    virtual std::shared_ptr<std::ofstream> GetStream(LogKind kind);
    virtual std::wstring TranslateRecordStatus(int status);
    virtual bool IsLegacyAutomationLogEnabled();

protected:
    using Encoding = rapidjson::UTF32<wchar_t>;
    using Document = rapidjson::GenericDocument<Encoding>;

    // Document building; the caller holds mutex_.
    virtual void AddMember(const std::wstring& name, const std::unordered_map<std::wstring, std::wstring>& values);
    virtual void AddMember(const std::wstring& name, const std::wstring& text);
    virtual void AddMember(const std::wstring& name, const std::vector<std::wstring>& texts);
    virtual void ResetDocument();
    virtual std::wstring WriteDocument();

private:
    std::shared_ptr<IRegistryDwordReader> registry_;
    std::shared_ptr<Mantle::CommonReplacements> replacements_;
    std::mutex mutex_;
    Document document_;
};

}  // namespace Zentra::Analytics
