/*
 * Turns event records into Measurement Protocol hits and posts them from one background thread.
 * Initialize chooses the endpoint and builds the HTTP sender, the dictionary and the tracking id.
 * It then creates the queue, reloads the spooled hits into it and only then starts QueueHandler.
 * Send, on the script thread, builds each payload, and Enqueue writes it to the spool before
 * pushing it. QueueHandler waits on the queue and calls SendMsgs, which posts hits in order and
 * either forgets each posted or permanently refused one or puts a transiently failed one back.
 * Spool removals and syncs are batched through Forget, SpoolDrained and FlushSpool, whose flag and
 * timestamp only the sender thread touches.
 */
#include "transports/GASender.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "platform/files/FilePath.h"
#include "platform/http/Url.h"
#include "platform/text/Utf.h"
#include "support/logging/Log.h"
#include "support/placeholders/CommonReplacements.h"
#include "transports/AnalyticsLogger.h"
#include "transports/CommonUtilities.h"
#include "transports/GAHttpSender.h"
#include "transports/RegistryDwordReader.h"
#include "transports/TransportConfigKeys.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "GASender";
// Posted hits the spool forgets in one transaction (not synced to the disk: SpoolDrained and
// FlushSpool do that).
constexpr std::size_t kSpoolRemoveBatch = 64;
// A queue that drains within this long of the spool's last sync leaves the next sync until no hit
// has come for kSpoolSyncDelaySeconds, so that a burst of hits shares one sync.
constexpr std::chrono::seconds kSpoolSyncInterval{1};

}  // namespace

bool GASender::RefusedForGood(unsigned long status) {
    // Example: 400 and 404 give true, while 408, 429, 500 and 0 (no answer) give false, so those
    // hits are retried.
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

const std::unordered_map<std::wstring, std::wstring>& GASender::DefaultDictionary() const {
    // Built once on first call (function-local statics initialise thread-safely) and copy-assigned
    // into dictionary_ by each Initialize.
    static const std::unordered_map<std::wstring, std::wstring> defaults{
        {L"Version", L"v"}, {L"TrackingId", L"tid"}, {L"ClientId", L"cid"}, {L"Type", L"t"}, {L"AnonymizeIP", L"aip"},
    };
    return defaults;
}

bool GASender::IsValidText(std::wstring_view text) {
    for (wchar_t c : text) {
        // Going through the unsigned wchar_t type keeps a signed wchar_t from sign-extending. With
        // a 16-bit wchar_t, every surrogate code unit fails this test, paired or not.
        const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    }
    return true;
}

GASender::GASender(GASenderServices services) : services_(std::move(services)) {
    // Filled here once, so later code dereferences registry and settings without null checks.
    if (!services_.registry) services_.registry = std::make_shared<Mantle::RegistryAPI>();
    if (!services_.settings) services_.settings = std::make_shared<CRegistryDwordReader>(true);
}

GASender::~GASender() { UnInitialize(); }

std::wstring GASender::GetName() {
    std::lock_guard lock(nameMutex_);
    return name_;
}

void GASender::SetName(const std::wstring& name) {
    std::lock_guard lock(nameMutex_);
    name_ = name;
}

Lodestar::Http::HttpSessionOptions GASender::HttpOptions() const {
    Lodestar::Http::HttpSessionOptions options;
    options.connectTimeout = services_.requestTimeout;
    options.sendTimeout = services_.requestTimeout;
    options.receiveTimeout = services_.requestTimeout;
    options.requestTimeout = services_.requestTimeout;
    return options;
}

std::shared_ptr<IHttpSender> GASender::CreateHttpSender() {
    // Reads endpoint_, so ChooseEndpoint must have run before this.
    return std::make_shared<GAHttpSender>(endpoint_, HttpOptions(), services_.registry);
}

std::wstring GASender::GetTrackingId() { return trackingId_; }

bool GASender::SetTrackingId(const std::wstring& trackingId) {
    if (trackingId.empty()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::Analytics::GASender::SetTrackingId",
                  L"Invalid Tracking ID");
        return false;
    }
    trackingId_ = trackingId;
    return true;
}

std::shared_ptr<GAHitQueue> GASender::CreateQueue() { return std::make_shared<GAHitQueue>(kMaxQueueAgeSeconds); }

std::wstring GASender::ChooseEndpoint() { return ReadEndpoint(kEndpointValue, kDefaultEndpoint); }

std::wstring GASender::ReadEndpoint(const wchar_t* valueName, const std::wstring& fallback) {
    std::wstring value;
    // A non-zero result from the registry read, or an empty string, falls back silently. Only a
    // value that is present but not https is logged.
    if (services_.registry->GetLocalMachineString(kEndpointKey, valueName, value) != 0 || value.empty()) {
        return fallback;
    }
    const auto parts = Lodestar::Http::CrackUrl(value);
    if (!parts || !parts->Secure()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::Analytics::GASender::Initialize",
                  L"%s %s is not an https URL; using %s", valueName, value.c_str(), fallback.c_str());
        return fallback;
    }
    return value;
}

bool GASender::Initialize(std::shared_ptr<IConfiguration> configuration) {
    constexpr const char* kFunction = "Zentra::Analytics::GASender::Initialize";
    if (!configuration) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Invalid parameter - cannot initialize GASender");
        return false;
    }
    // A joinable thread means an earlier Initialize succeeded. Tearing it down first keeps a
    // single thread and frees the spool's file lock before OpenSpool needs it again.
    if (thread_.joinable()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction,
                  L"GASender is already initialized; uninitializing it first");
        UnInitialize();
    }
    try {
        // Order matters here. CreateHttpSender reads endpoint_. OpenSpool needs the tracking id
        // from InitializeOptions (through SpoolKey) and the queue from CreateQueue. The thread
        // starts last, after the spooled hits are queued.
        endpoint_ = ChooseEndpoint();
        httpSender_ = CreateHttpSender();
        if (!httpSender_ || !httpSender_->Initialize()) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to initialize sender GA Http Sender");
            UnInitialize();
            return false;
        }
        // The defaults go in first, so script entries for the same field replace them.
        dictionary_ = DefaultDictionary();
        if (!InitializeDictionary(configuration->GetSection(TransportKeys::kDictionarySection))) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to initialize dictionary.");
            UnInitialize();
            return false;
        }
        if (!InitializeOptions(configuration->GetSection(TransportKeys::kSettingsSection))) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to initialize options.");
            UnInitialize();
            return false;
        }
        queue_ = CreateQueue();
        OpenSpool();
        // Cleared before the thread starts, so its first turn uses the normal wait rather than the
        // short sync wait.
        spoolSyncOwed_ = false;
        thread_ = std::thread([this] { QueueHandler(); });
        return true;
    } catch (...) {  // out of memory, or no thread could be started
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Cannot start the GASender thread");
        UnInitialize();
        return false;
    }
}

void GASender::OpenSpool() {
    constexpr const char* kFunction = "Zentra::Analytics::GASender::Initialize";
    // Releases any earlier spool and its file lock before Open tries to lock the file.
    spool_.reset();
    bool valueRead = false;
    std::uint32_t persist = 1;
    // persist starts at 1, so a failed read or an absent value keeps the spool; only a value
    // actually read as 0 turns it off.
    if (services_.settings->Read(kEndpointKey, kPersistQueueValue, valueRead, persist) && valueRead && persist == 0) {
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"PersistQueue is 0: hits are kept in memory only");
        return;
    }
    std::wstring folder = CGAHitSpool::kFolder;
    Mantle::CommonReplacements().Expand(folder);
    spool_ = CGAHitSpool::Open(Lodestar::Files::ToPosixPath(folder), SpoolKey(), kMaxQueueAgeSeconds);
    // With a null spool the sender works from memory only; Open has already logged why.
    if (!spool_) return;
    std::vector<CGAHitSpool::StoredHit> stored;
    // The result is not checked, so the spool stays in use for new hits even when loading fails.
    spool_->Load(stored);
    // Before the thread starts and before any new hit: the spool's hits go first, in their order.
    for (auto& hit : stored) {
        // Each hit keeps its record's creation time, so qt and the queue's age limit count from
        // there. It also keeps its row id, so Forget can remove it later.
        queue_->Push(
            std::make_shared<std::pair<std::int64_t, GAHit>>(hit.created, GAHit(hit.uniqueId, hit.payload, hit.id)));
    }
    if (!stored.empty()) {
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"Queued %d hit(s) kept from an earlier run",
                  stored.size());
    }
}

bool GASender::InitializeDictionary(const std::shared_ptr<IConfiguration>& section) {
    if (!section) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::GASender::InitializeDictionary",
                  L"Invalid configuration - cannot initialize Dictionary");
        return false;
    }
    // insert_or_assign lets a script entry replace a default mapping as well as add a new field.
    for (auto& [field, parameter] : section->GetValues()) dictionary_.insert_or_assign(field, parameter);
    return true;
}

bool GASender::InitializeOptions(const std::shared_ptr<IConfiguration>& section) {
    constexpr const char* kFunction = "Zentra::Analytics::GASender::InitializeOptions";
    if (!section) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Invalid options - cannot initialize options");
        return false;
    }
    // An empty trackerId is rejected by SetTrackingId, which fails the whole Initialize.
    if (!SetTrackingId(section->GetValue(L"trackerId"))) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Missing required parameter: Tracking ID");
        return false;
    }
    return true;
}

bool GASender::UnInitialize() {
    // Quit comes first so the thread returns, and the spool and HTTP sender, which that thread
    // uses, are released only after the join. The queue is kept for Queue() until the next
    // Initialize replaces it.
    if (queue_) queue_->Quit();
    if (thread_.joinable()) thread_.join();
    spool_.reset();  // removes what was posted; what is still queued stays for the next Initialize
    httpSender_.reset();
    dictionary_.clear();
    trackingId_.clear();
    return true;
}

bool GASender::Send(const ITrackingItem& item) {
    constexpr const char* kFunction = "Zentra::Analytics::GASender::Send";
    if (!httpSender_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Sender not initialized. Cannot send data.");
        return false;
    }
    if (dictionary_.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Attribute Dictionary has not been initialized. Cannot send data.");
        return false;
    }
    if (trackingId_.empty()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Invalid Tracking ID. Cannot send data.");
        return false;
    }
    if (!queue_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"QueueHandler is not initialized");
        return false;
    }
    try {
        const ITrackingItem::Values record = item.GetValues();
        const CCommonUtilities::TimePoint created = CCommonUtilities::GetRecordCreatedTime(record);
        std::wstring uniqueId = CCommonUtilities::GetUniqueId(record);

        std::unordered_map<std::wstring, std::wstring> parameters;
        parameters[dictionary_[L"Version"]] = L"1";
        parameters[dictionary_[L"TrackingId"]] = trackingId_;
        parameters[dictionary_[L"AnonymizeIP"]] = L"1";
        // Example: the record {Type=Event, ClientId=42, Other=x} yields v=1, tid, aip=1, t=event
        // and cid=42. Other has no dictionary entry and is skipped, and a record field mapped to
        // v, tid or aip would overwrite the fixed value.
        for (const auto& [field, text] : record) {
            const auto it = dictionary_.find(field);
            if (it != dictionary_.end()) parameters.insert_or_assign(it->second, text);
        }
        // The lookup uses the literal name t, so the renaming applies to whichever field the
        // dictionary maps to t.
        if (const auto t = parameters.find(L"t"); t != parameters.end()) {
            if (t->second == L"Event") {
                t->second = L"event";
            } else if (t->second == L"Screen" || t->second == L"screen") {
                t->second = L"screenview";
            }
        }

        std::wstring payload;
        // Pairs come out in unordered_map iteration order, which is unspecified, and are joined
        // without escaping.
        for (const auto& [name, value] : parameters) {
            payload.append(name).append(L"=").append(value).append(L"&");
        }
        if (!payload.empty()) payload.pop_back();
        // Checked on the wide strings before WideToUtf8, so an invalid hit reaches neither the
        // spool nor the queue.
        if (!IsValidText(payload) || !IsValidText(uniqueId)) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                      L"The hit (%s) is not valid Unicode text and is dropped", uniqueId.c_str());
            return false;
        }
        Enqueue(created, Lodestar::Text::WideToUtf8(uniqueId), Lodestar::Text::WideToUtf8(payload));
        return true;
    } catch (...) {  // out of memory
        return false;
    }
}

void GASender::QueueHandler() {
    LS_LOG_AT(ETWLogging::kLevelNormal, kFile, "Zentra::Analytics::GASender::QueueHandler",
              L"Entering GASender thread");
    // wait survives across turns: SendMsgs lengthens it after failures and resets it to the idle
    // week (604800 s) on a drain.
    float wait = kIdleWaitSeconds;
    for (;;) {
        QueueState state = QueueEmpty;
        if (spoolSyncOwed_) {
            // Not a pause: the short wait after a drain that decides when the spool syncs.
            state = queue_->Wait(kSpoolSyncDelaySeconds);
            // When nothing arrived for 0.1 s, the owed sync is made, and because FlushSpool clears
            // the flag, the next turn uses the normal wait. If hits did arrive, they are posted
            // first and the next drain decides again.
            if (state == QueueEmpty) {
                FlushSpool();
                continue;
            }
        } else {
            // The pause hook shapes only this wait, never the 0.1 s sync wait.
            const float actual = services_.pause ? services_.pause(wait) : wait;
            state = queue_->Wait(actual);
        }
        // QueueEmpty (the wait ran out) simply starts another turn with the same wait.
        if (state == QueueQuit) break;
        if (state == QueueHasMessages) SendMsgs(wait);
    }
    LS_LOG_AT(ETWLogging::kLevelNormal, kFile, "Zentra::Analytics::GASender::QueueHandler", L"Leaving GASender thread");
}

void GASender::SendMsgs(float& wait) {
    constexpr const char* kFunction = "Zentra::Analytics::GASender::SendMsgs";
    const float idle = kIdleWaitSeconds;
    std::string body;
    for (;;) {
        GAHitQueue::Element element;
        float age = 0;
        if (!queue_->GetNextMsg(element, age)) {
            LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kFunction, L"No more incoming events");
            SpoolDrained();
            wait = idle;
            return;
        }
        const GAHit& hit = element->second;
        // A record stamped in the future has waited no time at all.
        const float milliseconds = age > 0 ? age * 1000.0f : 0.0f;
        char qt[16];
        // Example: an age of 2.5 s gives 2500 and a body ending in &qt=2500. A uint32 has at most
        // 10 digits, so 16 bytes always suffice.
        const auto qtEnd = std::to_chars(qt, qt + sizeof(qt), static_cast<std::uint32_t>(milliseconds)).ptr;
        // body is reused across iterations, so its buffer is not reallocated for each hit.
        body.assign(hit.Payload()).append("&qt=").append(qt, qtEnd);
        if (Post(body)) {
            LogAttempt(hit.UniqueId(), RecordSuccess, body);
            Forget(hit);
            if (queue_->GetState() == QueueQuit) return;  // UnInitialize is waiting
            continue;
        }
        LogAttempt(hit.UniqueId(), RecordFail, body);
        const unsigned long status = LastStatusCode();
        // A permanent refusal drops the hit, and the loop goes straight on to the next one with no
        // pause.
        if (RefusedForGood(status)) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                      L"The collector refused the hit (%s) with status %d; it is dropped",
                      Lodestar::Text::Utf8ToWide(hit.UniqueId()), status);
            Forget(hit);
            continue;
        }
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction,
                  L"We couldn't send message (%s), we are going to place it on top of the queue",
                  Lodestar::Text::Utf8ToWide(hit.UniqueId()));
        // The failed hit goes back in front so it is retried first, keeping its spool row, and the
        // spool is synced now.
        queue_->PushFront(element);
        FlushSpool();
        // Example: after a drain, wait is 604800, so the first failure gives 0+30 = 30 and the
        // next ones 60, 90 and so on up to 300, where min holds it until a drain resets it.
        if (wait == idle) wait = 0;
        wait = std::min(wait + kFailurePauseSeconds, kMaxFailurePauseSeconds);
        return;
    }
}

void GASender::Forget(const GAHit& hit) {
    // Row 0 means the hit has no spool row to remove. Once 64 removals are noted, they are deleted
    // in one transaction without a sync.
    if (spool_ && hit.SpoolId() != 0 && spool_->Remove(hit.SpoolId()) >= kSpoolRemoveBatch) spool_->Flush(false);
}

void GASender::FlushSpool() {
    // Cleared even without a spool, so QueueHandler leaves the short sync wait. The sync time is
    // recorded whether or not Flush succeeds.
    spoolSyncOwed_ = false;
    if (!spool_) return;
    spool_->Flush();
    lastSpoolSync_ = std::chrono::steady_clock::now();
}

void GASender::SpoolDrained() {
    if (!spool_) return;
    // Example: a last sync 1.2 s ago means syncing now. At 0.3 s ago, the removals are deleted
    // unsynced and the sync is owed until QueueHandler sees 0.1 s without a new hit.
    if (std::chrono::steady_clock::now() - lastSpoolSync_ >= kSpoolSyncInterval) {
        FlushSpool();
        return;
    }
    spool_->Flush(false);  // the removals at once; the sync when the burst is over
    spoolSyncOwed_ = true;
}

bool GASender::SendPayload(const std::wstring& payload) {
    // Checked before conversion, so invalid text is refused without any post.
    if (!IsValidText(payload)) return false;
    try {
        return Post(Lodestar::Text::WideToUtf8(payload));
    } catch (...) {  // out of memory
        return false;
    }
}

// False when Initialize never built an HTTP sender or UnInitialize has released it.
bool GASender::Post(const std::string& body) { return httpSender_ && httpSender_->Send(body); }

unsigned long GASender::LastStatusCode() const { return httpSender_ ? httpSender_->LastStatusCode() : 0; }

void GASender::Enqueue(std::int64_t created, std::string_view uniqueId, std::string_view payload) {
    std::int64_t row = 0;
    // The Add result is ignored, and the hit is queued in memory either way. Without a spool its
    // row stays 0.
    if (spool_) spool_->Add(created, uniqueId, payload, row);
    queue_->Push(std::make_shared<std::pair<std::int64_t, GAHit>>(created, GAHit(uniqueId, payload, row)));
}

void GASender::LogAttempt(std::string_view uniqueId, int status, std::string_view body) {
    // The name goes to the logger as a callable that reads it under nameMutex_ through GetName.
    CAnalyticsLogger::LogAttempt(
        services_.transportLog, uniqueId, [this] { return GetName(); }, status, body);
}

}  // namespace Zentra::Analytics
