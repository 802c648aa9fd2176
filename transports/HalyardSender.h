// HalyardSender: delivers event records to the client services platform Halyard through its client
// COM class (plugins/halyard/HalyardInterfaces.h). It is the sender behind the script plugin
// "halyard".
//
// Initialize takes the dictionary (record field → document field, at least one entry) and four
// required settings, "appid", "sourceid", "eventType" and "channelId", and initialises COM on the
// calling thread for the multithreaded apartment. Send translates the record through the
// dictionary (unknown fields are dropped) and hands the platform one event document,
//   {"event" :{"ApplicationID":..,"timestamp":..,"EventType":..,"channelid":..,"sourceid":..,
//   "event_data":{<translated record>}}}
// (the two objects compact, their members in hash-map order, every value a JSON string), in one
// synchronous call on a client object created for that document and released right after. The
// timestamp is the "__record.created" of the translated record (so only when the dictionary maps
// that field to itself), else the current time, in whole seconds since 1970 UTC. Every attempt is
// handed to the transport log. No queue, no retry: a refused document is a false Send.
//
// COM balance: each successful Initialize initialises COM at most once, and UnInitialize or the
// destructor uninitialises it exactly once, on the thread that initialised it (from another
// thread the balance cannot be kept, so it is left with a level-2 diagnostic rather than
// uninitialising a thread that never asked for it).
//
// Ownership: owned by its transport plugin; holds no COM object between calls.
// Threads: the script host thread only; no locks.
// Failure: false results with level-4 diagnostics (file "HalyardSender"); nothing throws.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "transports/AnalyticsLoggerHelper.h"
#include "transports/ISink.h"

namespace Zentra::Analytics {

// What the sender reaches outside itself; every member may be left empty for the real one.
struct HalyardSenderServices {
    // The transport log. Null: CAnalyticsLoggerHelper::Instance().
    std::shared_ptr<CAnalyticsLoggerHelper> transportLog;
};

class HalyardSender : public ISink {
public:
    static constexpr const wchar_t* kAppIdSetting = L"appid";
    static constexpr const wchar_t* kSourceIdSetting = L"sourceid";
    static constexpr const wchar_t* kEventTypeSetting = L"eventType";
    static constexpr const wchar_t* kChannelIdSetting = L"channelId";

    explicit HalyardSender(HalyardSenderServices services = {});
    ~HalyardSender() override;
    HalyardSender(const HalyardSender&) = delete;
    HalyardSender& operator=(const HalyardSender&) = delete;

    std::wstring GetName() override { return name_; }
    void SetName(const std::wstring& name) override { name_ = name; }
    bool Send(const ITrackingItem& item) override;
    bool Initialize(std::shared_ptr<IConfiguration> configuration) override;
    // Clears the application id, source id and dictionary and balances COM; always true.
    bool UnInitialize() override;

    // Hands one event document to a new client object; true when it answered S_OK.
    virtual bool TransmitData(const std::wstring& document);

    // The event document for a translated record (the timestamp as described above).
    std::wstring BuildDocument(const std::unordered_map<std::wstring, std::wstring>& translated) const;

private:
    bool StoreDictionary(const std::shared_ptr<IConfiguration>& section);
    bool StoreSettings(const std::shared_ptr<IConfiguration>& section);
    void UninitializeCom();

    std::wstring sourceId_;
    std::wstring applicationId_;
    std::wstring eventType_;
    std::wstring channelId_;
    std::wstring name_;
    std::unordered_map<std::wstring, std::wstring> dictionary_;

    HalyardSenderServices services_;
    bool comInitialized_ = false;  // by this sender, not yet balanced
    std::thread::id comThread_;
};

}  // namespace Zentra::Analytics
