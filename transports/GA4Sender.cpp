/*
 * Turns tracking records into GA4 events and queues each one as UTF-8 text: the client id as a
 * JSON string, a line feed, then the event object. The sender thread (SendMsgs) later joins
 * consecutive events that share a client id into one POST body. Initialize stores measurementId
 * and apiSecret before the base initialization, because ChooseEndpoint puts them into the URL and
 * SpoolKey names the spool with the id. Send runs on the caller's thread and SendMsgs on the
 * sender thread; the two share only the queue.
 */
#include "transports/GA4Sender.h"

#include <algorithm>
#include <cwctype>
#include <utility>
#include <vector>

#include "platform/text/Utf.h"
#include "support/logging/Log.h"
#include "transports/AnalyticsLogger.h"
#include "transports/CommonUtilities.h"
#include "transports/GAHttpSender.h"
#include "transports/TransportConfigKeys.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "GA4Sender";
// Between a queued event's client id (a JSON string) and its event object; JSON text never holds
// a raw line feed, so the first one splits the two.
constexpr char kSeparator = '\n';

void AppendJsonString(std::wstring& out, std::wstring_view text) {
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    out.push_back(L'"');
    for (wchar_t c : text) {
        switch (c) {
        case L'"':
            out.append(L"\\\"");
            break;
        case L'\\':
            out.append(L"\\\\");
            break;
        // Escaping every line feed keeps kSeparator unique in the queued form, which ClientIdOf
        // and EventOf rely on.
        case L'\n':
            out.append(L"\\n");
            break;
        case L'\r':
            out.append(L"\\r");
            break;
        case L'\t':
            out.append(L"\\t");
            break;
        default:
            if (static_cast<std::uint32_t>(c) < 0x20) {
                out.append(L"\\u00");
                out.push_back(kHex[(c >> 4) & 0xF]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back(L'"');
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)? with at most 15 digits: exact as a double, so the service sees the
// number the text says.
bool IsJsonNumber(std::wstring_view text) {
    // Examples: "12.50" and "-0" pass; "007", "1.", "1e3", "+1" and "" fail. A 16-digit
    // "1234567890123456" also fails and is therefore sent as a string.
    std::size_t i = 0;
    if (i < text.size() && text[i] == L'-') ++i;
    const std::size_t integerStart = i;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
    const std::size_t integerDigits = i - integerStart;
    if (integerDigits == 0 || (integerDigits > 1 && text[integerStart] == L'0')) return false;
    std::size_t fractionDigits = 0;
    if (i < text.size() && text[i] == L'.') {
        ++i;
        const std::size_t fractionStart = i;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
        fractionDigits = i - fractionStart;
        if (fractionDigits == 0) return false;
    }
    return i == text.size() && integerDigits + fractionDigits <= 15;
}

// Encodes the UTF-8 bytes of text and keeps only RFC 3986 unreserved characters. For example "a b"
// becomes "a%20b" and "é" becomes "%C3%A9", so '&' and '=' inside a secret cannot split the query.
std::wstring PercentEncode(std::wstring_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::wstring out;
    for (unsigned char byte : Lodestar::Text::WideToUtf8(text)) {
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '_' || byte == '.' || byte == '~') {
            out.push_back(static_cast<wchar_t>(byte));
        } else {
            out.push_back(L'%');
            out.push_back(static_cast<wchar_t>(kHex[byte >> 4]));
            out.push_back(static_cast<wchar_t>(kHex[byte & 0xF]));
        }
    }
    return out;
}

// The queued form of an event, UTF-8: its client id, kSeparator, its event object.
std::string_view ClientIdOf(std::string_view queued) { return queued.substr(0, queued.find(kSeparator)); }

// Without a separator this yields an empty view, but Send always writes one.
std::string_view EventOf(std::string_view queued) {
    const auto at = queued.find(kSeparator);
    return at == std::string_view::npos ? std::string_view() : queued.substr(at + 1);
}

}  // namespace

// A function-local static, built once on first call; C++11 makes its initialization thread-safe.
const std::unordered_map<std::wstring, std::wstring>& GA4Sender::DefaultDictionary() const {
    static const std::unordered_map<std::wstring, std::wstring> defaults{
        {L"ClientId", L"client_id"},  {L"Type", L"hit_type"},     {L"Category", L"event_category"},
        {L"Action", L"event_action"}, {L"Label", L"event_label"}, {L"Value", L"value"},
    };
    return defaults;
}

// Examples: "Add to cart" becomes "Add_to_cart"; "3d-view" becomes "3d_view" and then "e_3d_view".
// The cut happens after the prefix is added, so "e_" counts toward the 40 characters. Each
// non-ASCII wchar_t becomes a single '_'.
std::wstring GA4Sender::EventName(const std::wstring& text) {
    std::wstring name;
    for (wchar_t c : text) {
        const bool valid =
            (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
        name.push_back(valid ? c : L'_');
    }
    if (name.empty()) return L"event";
    if (!((name[0] >= L'a' && name[0] <= L'z') || (name[0] >= L'A' && name[0] <= L'Z'))) name.insert(0, L"e_");
    if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
    return name;
}

bool GA4Sender::Initialize(std::shared_ptr<IConfiguration> configuration) {
    // The settings are read first: the endpoint URL carries them.
    UnInitialize();
    if (configuration) {
        if (const auto settings = configuration->GetSection(TransportKeys::kSettingsSection)) {
            measurementId_ = settings->GetValue(L"measurementId");
            apiSecret_ = settings->GetValue(L"apiSecret");
        }
    }
    return GASender::Initialize(std::move(configuration));
}

bool GA4Sender::UnInitialize() {
    GASender::UnInitialize();
    measurementId_.clear();
    apiSecret_.clear();
    return true;
}

bool GA4Sender::InitializeOptions(const std::shared_ptr<IConfiguration>& section) {
    constexpr const char* kFunction = "Zentra::Analytics::GA4Sender::InitializeOptions";
    if (!section) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Invalid options - cannot initialize options");
        return false;
    }
    bool ok = true;
    // Every missing parameter is checked and reported, not only the first.
    for (const auto& [name, value] : {std::pair<const wchar_t*, const std::wstring*>{L"measurementId", &measurementId_},
                                      {L"apiSecret", &apiSecret_}}) {
        if (value->empty()) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing required parameter: %s", name);
            ok = false;
        }
    }
    return ok;
}

std::wstring GA4Sender::ChooseEndpoint() {
    std::wstring url = ReadEndpoint(kEndpointValue4, kDefaultEndpoint4);
    // For example, ".../mp/collect" gains "?measurement_id=…", while a URL already holding "?x=1"
    // gains "&measurement_id=…".
    url += url.find(L'?') == std::wstring::npos ? L'?' : L'&';
    url += L"measurement_id=" + PercentEncode(measurementId_) + L"&api_secret=" + PercentEncode(apiSecret_);
    return url;
}

std::shared_ptr<IHttpSender> GA4Sender::CreateHttpSender() {
    return std::make_shared<GAHttpSender>(Endpoint(), HttpOptions(), Services().registry,
                                          L"Content-Type: application/json");
}

bool GA4Sender::Send(const ITrackingItem& item) {
    constexpr const char* kFunction = "Zentra::Analytics::GA4Sender::Send";
    const auto queue = Queue();
    // An empty measurement id means Initialize has not run or UnInitialize has cleared it.
    // QueueQuit means shutdown has begun, so no new work is accepted.
    if (measurementId_.empty() || !queue || queue->GetState() == QueueQuit) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Sender not initialized. Cannot send data.");
        return false;
    }
    try {
        const ITrackingItem::Values record = item.GetValues();
        // Creation time is kept in 100-ns ticks. It feeds both timestamp_micros and Enqueue, which
        // receives it for the age limit.
        const CCommonUtilities::TimePoint created = CCommonUtilities::GetRecordCreatedTime(record);
        std::wstring uniqueId = CCommonUtilities::GetUniqueId(record);

        const auto& dictionary = Dictionary();
        std::vector<std::pair<std::wstring, std::wstring>> params;
        const std::wstring* clientId = nullptr;
        const std::wstring* explicitName = nullptr;
        const std::wstring* hitType = nullptr;
        const std::wstring* action = nullptr;
        const std::wstring* category = nullptr;
        // A single pass over the record. The pointers refer into record, which outlives every use
        // below. Untranslated fields are skipped.
        for (const auto& [field, text] : record) {
            const auto it = dictionary.find(field);
            if (it == dictionary.end()) continue;
            const std::wstring& name = it->second;
            if (name == L"client_id") {
                clientId = &text;
            } else if (name == L"name") {
                explicitName = &text;
            } else if (name == L"hit_type") {
                hitType = &text;
            } else {
                if (name == L"event_action") action = &text;
                if (name == L"event_category") category = &text;
                params.emplace_back(name, text);
            }
        }
        // A client id that is present but empty is refused as well, because the batch key must not
        // be blank.
        if (clientId == nullptr || clientId->empty()) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"The record (%s) has no client id and is dropped",
                      uniqueId.c_str());
            return false;
        }
        // The precedence applies: with hit_type "pageview" and event_action "buy" the name is
        // "page_view", and a "name" field beats both.
        std::wstring name;
        if (explicitName != nullptr) {
            name = EventName(*explicitName);
        } else if (hitType != nullptr && (*hitType == L"Screen" || *hitType == L"screen")) {
            name = L"screen_view";
        } else if (hitType != nullptr && *hitType == L"pageview") {
            name = L"page_view";
        } else if (action != nullptr && !action->empty()) {
            name = EventName(*action);
        } else if (category != nullptr && !category->empty()) {
            name = EventName(*category);
        } else {
            name = L"event";
        }
        // Sorting the (name, text) pairs makes the parameter order independent of the
        // unordered_map's iteration order.
        std::sort(params.begin(), params.end());

        std::wstring queued;
        // Example queued form: "c1", a line feed, then
        // {"name":"buy","params":{"value":5},"timestamp_micros":1709622489000000}.
        AppendJsonString(queued, *clientId);
        queued.push_back(L'\n');
        queued.append(L"{\"name\":");
        AppendJsonString(queued, name);
        queued.append(L",\"params\":{");
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (i != 0) queued.push_back(L',');
            AppendJsonString(queued, params[i].first);
            queued.push_back(L':');
            // "5" is sent as the number 5, but "05" is sent as the string "05".
            if (IsJsonNumber(params[i].second)) {
                queued.append(params[i].second);
            } else {
                AppendJsonString(queued, params[i].second);
            }
        }
        queued.append(L"},\"timestamp_micros\":");
        // Dividing ticks by 10 gives microseconds: 17096224890000000 becomes 1709622489000000.
        queued.append(std::to_wstring(created / 10));
        queued.push_back(L'}');
        if (!IsValidText(queued)) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                      L"The hit (%s) is not valid Unicode text and is dropped", uniqueId.c_str());
            return false;
        }
        Enqueue(created, Lodestar::Text::WideToUtf8(uniqueId), Lodestar::Text::WideToUtf8(queued));
        return true;
    } catch (...) {  // out of memory
        return false;
    }
}

void GA4Sender::SendMsgs(float& wait) {
    constexpr const char* kFunction = "Zentra::Analytics::GA4Sender::SendMsgs";
    const auto queue = Queue();
    // The body is declared outside the loop, so its buffer is reused by every batch.
    std::string body;
    for (;;) {
        std::vector<GAHitQueue::Element> batch;
        float age = 0;
        GAHitQueue::Element element;
        // An empty queue ends the round: SpoolDrained runs and the idle wait is set.
        if (!queue->GetNextMsg(element, age)) {
            LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"No more incoming events");
            SpoolDrained();
            wait = kIdleWaitSeconds;
            return;
        }
        // A copy is needed because the element is moved into the batch next. It stays the quoted
        // JSON string, which is compared byte by byte and embedded in the body unchanged.
        const std::string clientId(ClientIdOf(element->second.Payload()));
        batch.push_back(std::move(element));
        // A batch ends at 25 events or at the first event with another client id, which goes back
        // to the front. The queue A,A,B,A thus posts [A,A], then [B], then [A].
        while (batch.size() < kMaxBatchEvents && queue->GetNextMsg(element, age)) {
            if (ClientIdOf(element->second.Payload()) != clientId) {
                queue->PushFront(std::move(element));  // starts the next batch
                break;
            }
            batch.push_back(std::move(element));
        }

        // For example, {"client_id":"c1","events":[{…},{…}]}.
        body.assign("{\"client_id\":").append(clientId).append(",\"events\":[");
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i != 0) body.push_back(',');
            body.append(EventOf(batch[i]->second.Payload()));
        }
        body.append("]}");

        const bool sent = Post(body);
        // Each record in the batch gets its own log line, and each line carries the whole body.
        for (const auto& e : batch) LogAttempt(e->second.UniqueId(), sent ? RecordSuccess : RecordFail, body);
        if (sent) {
            for (const auto& e : batch) Forget(e->second);
            // After a success the loop goes on draining, unless shutdown has begun.
            if (queue->GetState() == QueueQuit) return;  // UnInitialize is waiting
            continue;
        }
        const unsigned long status = LastStatusCode();
        // Refused events are passed to Forget, as after a success, so they are never posted again.
        if (RefusedForGood(status)) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                      L"The collector refused %u event(s) (first %s) with status %d; they are dropped",
                      static_cast<unsigned>(batch.size()), Lodestar::Text::Utf8ToWide(batch.front()->second.UniqueId()),
                      status);
            for (const auto& e : batch) Forget(e->second);
            continue;
        }
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction,
                  L"We couldn't send %u event(s) (first %s), we are going to place them on top of the queue",
                  static_cast<unsigned>(batch.size()), Lodestar::Text::Utf8ToWide(batch.front()->second.UniqueId()));
        // Pushing in reverse restores the order: for [e1,e2,e3], e3, e2, e1 are pushed, leaving e1
        // at the front.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) queue->PushFront(*it);
        FlushSpool();
        // Coming from idle, the pause starts over. Each further failure in a row adds
        // kFailurePauseSeconds, capped at kMaxFailurePauseSeconds.
        if (wait == kIdleWaitSeconds) wait = 0;
        wait = std::min(wait + kFailurePauseSeconds, kMaxFailurePauseSeconds);
        return;
    }
}

}  // namespace Zentra::Analytics
