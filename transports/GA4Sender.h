// GA4Sender: delivers event records to the analytics service's Measurement Protocol for GA4 streams,
// as JSON batches of events. It is the sender behind the script plugin "ga4".
//
// It shares the "ga" sender's thread, queue and rules (GASender.h): the retrying queue (a failed
// post goes back to the front, the thread pauses 30, 60, 90 … s, at most 5 minutes, until a drain
// empties the queue, a new record ends a pause; a batch answered with a 4xx other than 408 and 429
// is dropped with a level-4 diagnostic), the four-hour age limit counted from the record's
// creation, the durable hit spool (its file named after the measurement id, "GAHits-<id>.db"; off
// when "PersistQueue" is 0), the bounded shutdown and the transport log (one line per record of
// each post, with the whole body).
//
// Settings (required): "measurementId" and "apiSecret". Endpoint:
// "https://www.google-analytics.com/mp/collect", or the https URL of the REG_SZ value
// "CollectEndpoint4" of HKEY_LOCAL_MACHINE\SOFTWARE\Veltra\Trellis (beside "CollectEndpoint" of
// "ga"), read at each Initialize; "?measurement_id=…&api_secret=…" is appended (percent-encoded;
// '&' instead of '?' when the URL already has a query). Posts carry "Content-Type: application/json".
//
// A record becomes one event. Its fields are translated by the dictionary (the defaults ClientId →
// client_id, Type → hit_type, Category → event_category, Action → event_action, Label → event_label,
// Value → value, overridden and extended by the script's "dictionary"); fields it does not name are
// left out. Of the translated names:
//   - "client_id" is the batch's client id (required: a record without one is refused);
//   - "name", when present, is the event's name; "hit_type" only chooses the name;
//   - every other name is an event parameter, its text sent as a JSON number when it is written as
//     one (-?(0|[1-9][0-9]*)(\.[0-9]+)?, at most 15 digits), else as a string.
// The event name is, in this order: the "name" field; "screen_view" for hit_type "Screen" or
// "screen", "page_view" for "pageview"; the event_action text; the event_category text; "event".
// A name is made valid for the service: characters other than ASCII letters, digits and '_' become
// '_', "e_" is put before one that does not start with a letter, and it is cut to 40 characters.
// "timestamp_micros" is the record's creation time ("__record.created", else now) in microseconds.
// An event is {"name":…,"params":{…},"timestamp_micros":…} with the parameters sorted by name.
//
// The sender thread posts {"client_id":…,"events":[…]} with up to 25 consecutive queued events of
// one client id; a batch that fails comes back to the front of the queue whole, in its order.
//
// Ownership, threads and failure: as GASender.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "transports/GASender.h"

namespace Zentra::Analytics {

class GA4Sender : public GASender {
public:
    static constexpr const wchar_t* kDefaultEndpoint4 = L"https://www.google-analytics.com/mp/collect";
    static constexpr const wchar_t* kEndpointValue4 = L"CollectEndpoint4";
    static constexpr std::size_t kMaxBatchEvents = 25;
    static constexpr std::size_t kMaxNameLength = 40;

    explicit GA4Sender(GASenderServices services = {}) : GASender(std::move(services)) {}

    bool Send(const ITrackingItem& item) override;
    bool Initialize(std::shared_ptr<IConfiguration> configuration) override;
    bool UnInitialize() override;
    std::shared_ptr<IHttpSender> CreateHttpSender() override;

    // The event name made valid: see above.
    static std::wstring EventName(const std::wstring& text);

protected:
    void SendMsgs(float& wait) override;
    const std::unordered_map<std::wstring, std::wstring>& DefaultDictionary() const override;
    bool InitializeOptions(const std::shared_ptr<IConfiguration>& section) override;
    std::wstring ChooseEndpoint() override;
    std::wstring SpoolKey() const override { return measurementId_; }

private:
    std::wstring measurementId_;
    std::wstring apiSecret_;
};

}  // namespace Zentra::Analytics
