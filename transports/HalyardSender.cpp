/*
 * Implements the Halyard sender. Initialize stores the dictionary section, then the settings
 * section, then joins the multithreaded COM apartment once. Send checks the application and source
 * ids, translates the record through the stored dictionary, builds the nested event document and
 * passes it to TransmitData, which creates a client object for that one call. COM state lives in
 * comInitialized_ and comThread_, which Initialize, UnInitialize and the destructor share through
 * UninitializeCom so that each initialisation is balanced once.
 */
#include "transports/HalyardSender.h"

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "plugins/halyard/HalyardInterfaces.h"
#include "support/logging/Log.h"
#include "transports/AnalyticsLogger.h"
#include "transports/CommonUtilities.h"
#include "transports/TLJsonParser.h"
#include "transports/TransportConfigKeys.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "HalyardSender";
// Divisor from the record's created-time units to whole seconds: a created time of 15'000'000'000
// gives a timestamp of 1500, and integer division drops any fraction.
constexpr std::int64_t kUnitsPerSecond = 10'000'000;

}  // namespace

HalyardSender::HalyardSender(HalyardSenderServices services) : services_(std::move(services)) {}

HalyardSender::~HalyardSender() { UninitializeCom(); }

bool HalyardSender::StoreDictionary(const std::shared_ptr<IConfiguration>& section) {
    constexpr const char* kFunction = "Zentra::Analytics::HalyardSender::StoreDictionary";
    if (!section) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to Store Dictionary. Null Dictionary");
        return false;
    }
    // The values are copied out and checked before assignment, so a null or empty section leaves
    // any previously stored dictionary unchanged.
    auto values = section->GetValues();
    if (values.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to Store Dictionary. Empty Dictionary");
        return false;
    }
    dictionary_ = std::move(values);
    return true;
}

bool HalyardSender::StoreSettings(const std::shared_ptr<IConfiguration>& section) {
    constexpr const char* kFunction = "Zentra::Analytics::HalyardSender::StoreSettings";
    if (!section) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to Store Settings. Null Settings");
        return false;
    }
    // All four stored values are replaced before any is checked, so a call that then fails has
    // still overwritten them; the table below checks them in a fixed order and reports only the
    // first empty one.
    applicationId_ = section->GetValue(kAppIdSetting);
    sourceId_ = section->GetValue(kSourceIdSetting);
    eventType_ = section->GetValue(kEventTypeSetting);
    channelId_ = section->GetValue(kChannelIdSetting);
    const struct {
        const std::wstring& value;
        const wchar_t* message;
    } required[] = {
        {applicationId_, L"Failed to Store Settings. Application ID empty"},
        {sourceId_, L"Failed to Store Settings. Source ID empty"},
        {eventType_, L"Failed to Store Settings. Event type empty"},
        {channelId_, L"Failed to Store Settings. Channel Id empty"},
    };
    for (const auto& setting : required) {
        if (setting.value.empty()) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, setting.message);
            return false;
        }
    }
    return true;
}

bool HalyardSender::Initialize(std::shared_ptr<IConfiguration> configuration) {
    constexpr const char* kFunction = "Zentra::Analytics::HalyardSender::Initialize";
    if (!configuration) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to Initialize. Null configuration");
        return false;
    }
    try {
        // The dictionary goes first and the settings second. Either failure returns before COM is
        // touched, so a failed Initialize leaves no COM initialisation to balance.
        if (!StoreDictionary(configuration->GetSection(TransportKeys::kDictionarySection))) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to Initialize during storing dictionary");
            return false;
        }
        if (!StoreSettings(configuration->GetSection(TransportKeys::kSettingsSection))) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to Initialize during storing settings");
            return false;
        }
    } catch (...) {  // out of memory
        return false;
    }
    // A second Initialize without UnInitialize keeps the first one's initialisation: one to balance.
    if (comInitialized_) return true;
    // S_FALSE (COM already initialised on this thread) is not FAILED and is recorded too, and COM
    // requires it to be balanced by its own CoUninitialize. A thread already in a different
    // apartment fails here, and Initialize returns false with the dictionary and settings already
    // stored.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
    comInitialized_ = true;
    // Remembered so that UninitializeCom can decline to uninitialise from a different thread.
    comThread_ = std::this_thread::get_id();
    return true;
}

void HalyardSender::UninitializeCom() {
    if (!comInitialized_) return;
    // The flag is cleared before the thread check, so a later call, such as the destructor after
    // UnInitialize, does nothing even when this one declined to uninitialise.
    comInitialized_ = false;
    if (comThread_ != std::this_thread::get_id()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::Analytics::HalyardSender::UnInitialize",
                  L"COM was initialized on another thread; it is not uninitialized here");
        return;
    }
    CoUninitialize();
}

bool HalyardSender::UnInitialize() {
    applicationId_.clear();
    sourceId_.clear();
    dictionary_.clear();
    UninitializeCom();
    return true;
}

std::wstring HalyardSender::BuildDocument(const std::unordered_map<std::wstring, std::wstring>& translated) const {
    const std::int64_t seconds = CCommonUtilities::GetRecordCreatedTime(translated) / kUnitsPerSecond;
    const WStringMap header{
        {L"ApplicationID", applicationId_}, {L"timestamp", std::to_wstring(seconds)},
        {L"EventType", eventType_},         {L"channelid", channelId_},
        {L"sourceid", sourceId_},
    };
    std::wstring headerJson;
    CTLJsonParser::ConvertMapToJsonWString(header, headerJson);
    headerJson.pop_back();  // the closing brace: event_data goes inside
    std::wstring dataJson;
    CTLJsonParser::ConvertMapToJsonWString(translated, dataJson);
    // dataJson is appended whole. The first of the two final braces closes the event object left
    // open above, and the second closes the outer document.
    return L"{\"event\" :" + headerJson + L",\"event_data\":" + dataJson + L"}}";
}

bool HalyardSender::Send(const ITrackingItem& item) {
    constexpr const char* kFunction = "Zentra::Analytics::HalyardSender::Send";
    // Only these two ids are checked here. After UnInitialize both are empty, so Send refuses
    // without touching COM.
    if (applicationId_.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing Application ID. Will not send");
        return false;
    }
    if (sourceId_.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing Source ID. Will not send");
        return false;
    }
    try {
        const auto values = item.GetValues();
        // Taken from the record as received, before the dictionary translation.
        const std::wstring uniqueId = CCommonUtilities::GetUniqueId(values);
        std::unordered_map<std::wstring, std::wstring> translated;
        CCommonUtilities::TranslateNameValuePairs(dictionary_, values, translated);
        const std::wstring document = BuildDocument(translated);
        const bool sent = TransmitData(document);
        // Logged for success and failure alike, with the whole document. An exception anywhere in
        // this block skips the log and returns false.
        CAnalyticsLogger::LogAttempt(services_.transportLog, uniqueId, name_, sent ? RecordSuccess : RecordFail,
                                     document);
        return sent;
    } catch (...) {  // out of memory
        return false;
    }
}

bool HalyardSender::TransmitData(const std::wstring& document) {
    constexpr const char* kFunction = "Zentra::Analytics::HalyardSender::TransmitData";
    Lodestar::Com::ComPtr<IHalyardClient> client;
    // A fresh client is created for each document and released when client leaves scope, so no COM
    // object outlives the call. CoCreateInstance fails on a thread where COM is not initialised.
    HRESULT hr = CoCreateInstance(CLSID_HalyardClient, nullptr, CLSCTX_ALL, IID_IHalyardClient, client.put_void());
    if (hr != S_OK || !client) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Error when loading Halyard client dll: %d", hr);
        return false;
    }
    Lodestar::Com::BStr text(document);
    // A null BSTR means the copy of the document could not be allocated, and it is reported as
    // E_OUTOFMEMORY.
    if (text.get() == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Error when sending data to Halyard: %d", E_OUTOFMEMORY);
        return false;
    }
    hr = client->ReportEvent(text.get());
    // Only S_OK counts; any other success code is also a failed send.
    if (hr != S_OK) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Error when sending data to Halyard: %d", hr);
        return false;
    }
    return true;
}

}  // namespace Zentra::Analytics
