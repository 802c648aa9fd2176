// GASender: delivers event records to the analytics collection endpoint with the Measurement
// Protocol, one HTTPS POST per hit. It is the sender behind the script plugin "ga".
//
// Send (script thread) translates a record through the dictionary (five defaults — Version→v,
// TrackingId→tid, ClientId→cid, Type→t, AnonymizeIP→aip — overridden by the script's "dictionary"),
// adds v=1, tid and aip=1, maps t "Event"→"event" and "Screen"/"screen"→"screenview", joins the
// pairs as name=value&... (no escaping: the script supplies form-safe values) and queues the payload
// stamped with the record's creation time. The sender thread posts each payload with "&qt=" and its
// queue time in milliseconds. A failed post (any answer but 200, a refused or dropped connection,
// a time-out, an unreachable endpoint) never loses the hit: it goes back to the front of the queue
// and the thread pauses 30 s longer than after the previous failure (30, 60, 90 … s, at most 5
// minutes) until a drain empties the queue, which restores the one-week idle wait; a new hit ends a
// pause at once and the failed one goes first. The exception is an answer that can never turn into
// a 200 for the same body, a 4xx other than 408 and 429: that hit is dropped with a level-4
// diagnostic (and a "Fail" line in the transport log) and the next one is posted at once, so one
// hit the collector refuses cannot hold back those behind it. Hits are dropped only when refused
// so, when older than four hours (by the queue, with its
// diagnostic), when their payload is not valid Unicode text (lone surrogates; refused by Send, or
// dropped by the thread, with a level-4 diagnostic), or when UnInitialize leaves them queued (the
// queue reports how many when it is replaced or destroyed). Every post is handed to the transport
// log (AnalyticsLoggerHelper.h).
//
// Endpoint: "https://www.google-analytics.com/collect", or the https URL of the REG_SZ value
// "CollectEndpoint" of HKEY_LOCAL_MACHINE\SOFTWARE\Veltra\Trellis, read at each Initialize (a value
// that is not an https URL is ignored with a level-2 diagnostic).
//
// Durable queue: unless the REG_DWORD "PersistQueue" of HKEY_LOCAL_MACHINE\SOFTWARE\Veltra\Trellis
// is 0 (read at each Initialize), every queued hit is also kept in the hit spool (GAHitSpool.h)
// until it is posted (or dropped), and Initialize queues the spool's hits first, with the times
// their records were created, so that "qt" and the four-hour limit count from there. Delivery is
// therefore at least once: a crash between a post and the spool's removal of that hit posts it
// again in the next run. A hit is in the spool when Send returns (it survives a crash of the
// process from then on); it is on the disk, surviving a power cut too, after the spool's next sync
// (see GAHitSpool.h for when that is). Without a usable spool the sender works from memory as before.
//
// Bounded shutdown: one post takes at most the request time-out (15 s by default, connect included;
// GASenderServices::requestTimeout), and the thread stops draining as soon as UnInitialize has asked
// it to quit, so UnInitialize returns within one request time-out even when the endpoint is dead or
// slow.
//
// Initialize on a sender that is already initialised first uninitialises it (the running thread
// is stopped and joined, its queue replaced), so there is never more than one sender thread.
//
// Ownership: owned by its transport plugin; owns its HTTP sender, queue and thread.
// Threads: the ISink operations on the script thread; QueueHandler, SendMsgs and SendPayload on
// the sender thread. They share the queue (locked inside), the HTTP sender (changed only while no
// thread runs) and the name (locked). Failure: false results with the diagnostics of each step;
// nothing throws.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/http/HttpSession.h"
#include "support/placeholders/RegistryAPI.h"
#include "support/queue/QueueHandlerTemplate.h"
#include "transports/AnalyticsLoggerHelper.h"
#include "transports/GAHit.h"
#include "transports/GAHitSpool.h"
#include "transports/IHttpSender.h"
#include "transports/ISink.h"

namespace Zentra::Analytics {

using GAHitQueue = CQueueHandlerTemplate<GAHit>;

// The queue's diagnostics name its element as the (unique id, payload) pair it stands for.
template <>
struct QueueElementTypeName<GAHit> : QueueElementTypeName<std::pair<std::wstring, std::wstring>> {};

// What the sender reaches outside itself; every member may be left empty for the real one.
struct GASenderServices {
    // Answers "CollectEndpoint" and "CABundle". Null: Mantle::RegistryAPI.
    std::shared_ptr<Mantle::RegistryAPI> registry;
    // Answers "PersistQueue". Null: the registry (read only).
    std::shared_ptr<IRegistryDwordReader> settings;
    // The transport log. Null: CAnalyticsLoggerHelper::Instance().
    std::shared_ptr<CAnalyticsLoggerHelper> transportLog;
    // Turns each wait the sender thread means to make (seconds: the idle week, the pauses after
    // failures) into the wait it makes. Null: as meant. Tests record the pauses and shorten them.
    std::function<float(float seconds)> pause;
    // The longest one post may take, from connecting to the answer.
    std::chrono::milliseconds requestTimeout{15000};
};

class GASender : public ISink {
public:
    static constexpr const wchar_t* kDefaultEndpoint = L"https://www.google-analytics.com/collect";
    static constexpr const wchar_t* kEndpointKey = L"SOFTWARE\\Veltra\\Trellis";
    static constexpr const wchar_t* kEndpointValue = L"CollectEndpoint";
    static constexpr const wchar_t* kPersistQueueValue = L"PersistQueue";
    static constexpr std::int64_t kMaxQueueAgeSeconds = 4 * 3600;
    static constexpr std::int32_t kIdleWaitHours = 168;
    static constexpr float kFailurePauseSeconds = 30;
    static constexpr float kMaxFailurePauseSeconds = 300;

    explicit GASender(GASenderServices services = {});
    ~GASender() override;
    GASender(const GASender&) = delete;
    GASender& operator=(const GASender&) = delete;

    std::wstring GetName() override;
    void SetName(const std::wstring& name) override;
    bool Send(const ITrackingItem& item) override;
    bool Initialize(std::shared_ptr<IConfiguration> configuration) override;
    bool UnInitialize() override;

    virtual std::shared_ptr<IHttpSender> CreateHttpSender();
    virtual std::wstring GetTrackingId();
    virtual bool SetTrackingId(const std::wstring& trackingId);
    virtual std::shared_ptr<GAHitQueue> CreateQueue();
    // Posts the full body (with "&qt="); true when the endpoint answered 200. False at once for
    // a body that is not valid Unicode text.
    virtual bool SendPayload(const std::wstring& payload);

    // The endpoint the last Initialize chose.
    std::wstring Endpoint() const { return endpoint_; }
    // The queue (kept after UnInitialize until the next Initialize), for inspection.
    std::shared_ptr<GAHitQueue> Queue() const { return queue_; }
    // The spool file in use since the last Initialize; empty without one.
    std::string SpoolPath() const { return spool_ ? spool_->Path() : std::string(); }

protected:
    virtual void QueueHandler();
    // Drains the queue; `wait` is the next wait in seconds.
    virtual void SendMsgs(float& wait);

    // The record field → parameter names that apply before the script's dictionary.
    virtual const std::unordered_map<std::wstring, std::wstring>& DefaultDictionary() const;
    // The "settings" section: true when the required settings are there.
    virtual bool InitializeOptions(const std::shared_ptr<IConfiguration>& section);
    // The URL to post to, chosen at each Initialize before the HTTP sender is made.
    virtual std::wstring ChooseEndpoint();
    // The name the hit spool's file is made from (the tracking id); read at each Initialize.
    virtual std::wstring SpoolKey() const { return trackingId_; }
    // The https URL of the REG_SZ value `valueName` of kEndpointKey, or `fallback` when it is
    // absent, empty or not an https URL (level 2).
    std::wstring ReadEndpoint(const wchar_t* valueName, const std::wstring& fallback);
    const std::unordered_map<std::wstring, std::wstring>& Dictionary() const { return dictionary_; }
    const GASenderServices& Services() const { return services_; }
    // The session settings of every post: the request time-out for each step.
    Lodestar::Http::HttpSessionOptions HttpOptions() const;
    // Queues one hit (UTF-8), kept in the spool first when there is one.
    void Enqueue(std::int64_t created, std::string_view uniqueId, std::string_view payload);
    // Posts a UTF-8 body; true when answered 200.
    bool Post(const std::string& body);
    // The HTTP status of the last post's answer; 0 when it got none.
    unsigned long LastStatusCode() const;
    // A client error other than 408 (time-out) and 429 (too many requests): the same body will be
    // answered the same way every time.
    static bool RefusedForGood(unsigned long status);
    // The hit has left the queue for good: the spool forgets it (in batches).
    void Forget(const GAHit& hit);
    // Deletes what the spool was told to forget and syncs it to the disk, now (a failed post,
    // a burst that is over).
    void FlushSpool();
    // The queue has drained: the spool forgets the posted hits at once and syncs now, or, when it
    // synced less than a second ago, once no hit has come for kSpoolSyncDelaySeconds (the thread
    // waits that long before its idle wait).
    void SpoolDrained();
    void LogAttempt(std::string_view uniqueId, int status, std::string_view body);

    // Unicode text: no surrogate code units, nothing beyond U+10FFFF.
    static bool IsValidText(std::wstring_view text);
    // The wait of an idle sender thread, in seconds.
    static constexpr float kIdleWaitSeconds = static_cast<float>(kIdleWaitHours) * 3600.0f;
    // How long a drained queue must stay empty before an owed spool sync is made.
    static constexpr float kSpoolSyncDelaySeconds = 0.1f;

private:
    bool InitializeDictionary(const std::shared_ptr<IConfiguration>& section);
    void OpenSpool();

    std::unordered_map<std::wstring, std::wstring> dictionary_;
    std::shared_ptr<IHttpSender> httpSender_;
    std::wstring trackingId_;
    std::shared_ptr<GAHitQueue> queue_;
    std::unique_ptr<CGAHitSpool> spool_;
    // Sender thread only: a sync of the spool is owed (SpoolDrained), and when the last one was.
    bool spoolSyncOwed_ = false;
    std::chrono::steady_clock::time_point lastSpoolSync_{};
    std::thread thread_;
    mutable std::mutex nameMutex_;
    std::wstring name_;

    GASenderServices services_;
    std::wstring endpoint_;
};

}  // namespace Zentra::Analytics
