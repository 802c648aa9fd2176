/*
 * Builds transport-log records as one-line JSON and opens the log files. FormatRecord, under
 * mutex_, resets the shared rapidjson document, adds uniqueId, transports, status, timeStamp and
 * data through the AddMember overloads, and serialises it as wide text. GetStream checks a
 * registry switch, expands the log folder, creates it when missing and opens the chosen file for
 * appending. Instance gives one process-wide helper, made on first use under its own mutex.
 */
#include "transports/AnalyticsLoggerHelper.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <ctime>
#include <filesystem>

#include "platform/files/FilePath.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "AnalyticsLogger";

// Guards g_instance; once made, the shared helper lives until process exit and every caller of
// Instance gets the same one.
std::mutex g_instanceMutex;
std::shared_ptr<CAnalyticsLoggerHelper> g_instance;

// Formats the current time in UTC as a 20-character text: date, a space, hours:minutes:seconds and
// a literal Z; if wcsftime fails it returns 0 and the stamp is empty.
std::wstring UtcTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    wchar_t text[40];
    const std::size_t length = std::wcsftime(text, sizeof(text) / sizeof(text[0]), L"%Y-%m-%d %TZ", &parts);
    return std::wstring(text, length);
}

}  // namespace

std::shared_ptr<CAnalyticsLoggerHelper> CAnalyticsLoggerHelper::Instance() {
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance) g_instance = std::make_shared<CAnalyticsLoggerHelper>();
    return g_instance;
}

// A null reader becomes a caching wrapper around the plain registry reader; replacements may stay
// null, in which case GetStream expands with a fresh CommonReplacements on each call.
CAnalyticsLoggerHelper::CAnalyticsLoggerHelper(std::shared_ptr<IRegistryDwordReader> registry,
                                               std::shared_ptr<Mantle::CommonReplacements> replacements)
    : registry_(registry ? std::move(registry)
                         : std::make_shared<CCachedRegistryDwordReader>(std::make_shared<CRegistryDwordReader>())),
      replacements_(std::move(replacements)) {
    document_.SetObject();
}

CAnalyticsLoggerHelper::~CAnalyticsLoggerHelper() = default;

std::wstring CAnalyticsLoggerHelper::FormatRecord(const std::wstring& uniqueId,
                                                  const std::vector<std::wstring>& transports, int status,
                                                  const std::wstring& data) {
    try {
        // The lock serialises use of the one document_ across threads; resetting first keeps
        // members of an earlier record out of this one.
        std::lock_guard lock(mutex_);
        ResetDocument();
        AddMember(L"uniqueId", uniqueId);
        AddMember(L"transports", transports);
        AddMember(L"status", TranslateRecordStatus(status));
        AddMember(L"timeStamp", UtcTimeStamp());
        AddMember(L"data", data);
        return WriteDocument();
    } catch (...) {  // out of memory
        return {};
    }
}

// A status outside the three known values logs an error and becomes "Error", so the record is
// still written.
std::wstring CAnalyticsLoggerHelper::TranslateRecordStatus(int status) {
    switch (status) {
    case RecordFail:
        return L"Fail";
    case RecordSuccess:
        return L"Success";
    case RecordUnprocessed:
        return L"Unprocessed";
    default:
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CAnalyticsLoggerHelper::TranslateRecordStatus",
                  L"Unknown  record status used: %d", status);
        return L"Error";
    }
}

// Only a value that was read and equals exactly 1 turns the log on; a missing value or any other
// number leaves it off, and an unreadable key also logs a warning on each call.
bool CAnalyticsLoggerHelper::IsLegacyAutomationLogEnabled() {
    bool valueRead = false;
    std::uint32_t value = 0;
    if (!registry_->Read(kSwitchKey, kSwitchValue, valueRead, value)) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile,
                  "Zentra::Analytics::CAnalyticsLoggerHelper::IsLegacyAutomationLogEnabled",
                  L"Unable to open regKey %s", kSwitchKey);
        return false;
    }
    return valueRead && value == 1;
}

std::shared_ptr<std::ofstream> CAnalyticsLoggerHelper::GetStream(LogKind kind) {
    constexpr const char* kFunction = "Zentra::Analytics::CAnalyticsLoggerHelper::GetStream";
    if (!IsLegacyAutomationLogEnabled()) return nullptr;
    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"LegacyAutomationLogging is enabled");
    try {
        std::wstring folder = kLogFolder;
        if (replacements_) {
            replacements_->Expand(folder);
        } else {
            Mantle::CommonReplacements().Expand(folder);
        }
        const std::filesystem::path posixFolder = Lodestar::Files::ToPosixPath(folder);
        std::error_code error;
        // Creation errors land in `error`; only the result is logged, and opening the file below
        // is what decides success.
        if (!std::filesystem::is_directory(posixFolder, error)) {
            const bool created = std::filesystem::create_directories(posixFolder, error);
            LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"CreateDirectory for %s, result: %d",
                      folder.c_str(), created ? 1 : 0);
        }
        const wchar_t* name = nullptr;
        switch (kind) {
        case LogKind::TransportsLog:
            name = L"TransportsLog.txt";
            break;
        case LogKind::RawTrackLog:
            name = L"RawTrackLog.txt";
            break;
        }
        // Stays null only for a kind outside the two cases, such as a cast integer.
        if (name == nullptr) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Unknown enum used %d", static_cast<int>(kind));
            return nullptr;
        }
        // The name is joined to the folder with a backslash before the whole path is converted.
        const std::string path = Lodestar::Files::ToPosixPath(folder + L"\\" + name);
        // Append mode lets records accumulate across calls, and binary mode writes the UTF-8 bytes
        // unchanged; the stream is returned even when opening failed, and Log then reports it as
        // not open.
        return std::make_shared<std::ofstream>(path, std::ios::out | std::ios::app | std::ios::binary);
    } catch (...) {  // out of memory
        return nullptr;
    }
}

void CAnalyticsLoggerHelper::AddMember(const std::wstring& name,
                                       const std::unordered_map<std::wstring, std::wstring>& values) {
    auto& allocator = document_.GetAllocator();
    rapidjson::GenericValue<Encoding> object(rapidjson::kObjectType);
    // Members follow the unordered_map's iteration order, not insertion order.
    for (const auto& [key, text] : values) {
        object.AddMember(
            rapidjson::GenericValue<Encoding>(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), allocator),
            rapidjson::GenericValue<Encoding>(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
            allocator);
    }
    document_.AddMember(
        rapidjson::GenericValue<Encoding>(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator),
        object, allocator);
}

void CAnalyticsLoggerHelper::AddMember(const std::wstring& name, const std::wstring& text) {
    auto& allocator = document_.GetAllocator();
    rapidjson::GenericValue<Encoding> value;
    Document embedded(&allocator);
    // Text that starts with '{' and parses as a JSON object is embedded as a nested object, so
    // data {"a":1} is written as an object rather than a quoted string; anything else, arrays and
    // broken JSON included, is stored as a string.
    if (!text.empty() && text.front() == L'{' && !embedded.Parse(text.c_str()).HasParseError() && embedded.IsObject()) {
        value.CopyFrom(embedded, allocator);
    } else {
        value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    }
    document_.AddMember(
        rapidjson::GenericValue<Encoding>(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator),
        value, allocator);
}

void CAnalyticsLoggerHelper::AddMember(const std::wstring& name, const std::vector<std::wstring>& texts) {
    auto& allocator = document_.GetAllocator();
    // Always an array, even for a single sender.
    rapidjson::GenericValue<Encoding> array(rapidjson::kArrayType);
    for (const std::wstring& text : texts) {
        array.PushBack(
            rapidjson::GenericValue<Encoding>(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
            allocator);
    }
    document_.AddMember(
        rapidjson::GenericValue<Encoding>(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator),
        array, allocator);
}

// Swapping with a fresh object drops every member of the previous record.
void CAnalyticsLoggerHelper::ResetDocument() {
    Document fresh;
    fresh.SetObject();
    document_.Swap(fresh);
}

std::wstring CAnalyticsLoggerHelper::WriteDocument() {
    rapidjson::GenericStringBuffer<Encoding> buffer;
    rapidjson::Writer<rapidjson::GenericStringBuffer<Encoding>, Encoding, Encoding> writer(buffer);
    document_.Accept(writer);
    // GetSize counts bytes, so dividing by sizeof(wchar_t) gives the character count; the Writer
    // emits compact JSON with no newlines, so each record stays one line.
    return std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
}

}  // namespace Zentra::Analytics
