// Transport benchmarks, in one run:
// - Send: the "ga" plugin's Send from record JSON to a payload in the sender's queue and its hit
//   spool (the script thread's share of every hit), with the sender thread held back so that
//   nothing is posted;
// - SenderThroughput: hits per second that the sender thread posts to the loopback HTTPS collector,
//   from Send to the collector's record, with the hit spool on: switch_read:1 with the real
//   transport log switch (kept in memory, re-read when the machine hive changes), switch_read:0
//   with a switch that answers "off" from memory;
// - GA4SenderThroughput: events per second that the "ga4" sender thread posts to the collector's
//   "/mp/collect" in JSON batches of up to 25, from Send to the collector's record (the real
//   transport log switch); read beside BareCurlLoop, which posts one hit per request;
// - QueueMemoryPerHit: heap bytes per hit held in the sender's queue, beside QueuedHitOwnBytes,
//   the hit's own bytes (unique id and payload);
// - HttpSenderLoop: the sender thread's HTTP path alone (GAHttpSender posting one body after the
//   other), to tell the HTTP layer's share of SenderThroughput from the queue's and the spool's;
// - BareCurlLoop: a plain libcurl loop posting the same bodies to the same collector over one
//   kept-alive connection, the baseline for SenderThroughput;
// - HalyardSend: the "halyard" plugin's Send of the same record to the client services platform's
//   stand-in, registered in the sandbox's HKCR: translation, the event document, a client object
//   found through the registry and created for the document, the append to the stand-in's events
//   file, and the transport log switch read (answering "off"), all on the calling thread. Read beside
//   Send, which only queues the hit.
// Diagnostics are formatted at the default severity (3) and dropped, so no benchmark writes to the
// system's logs. Everything runs under a temporary LODESTAR_ROOT.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "outside/halyard/register/HalyardRegistration.h"
#include "platform/com/ComRuntime.h"
#include "platform/http/HttpSession.h"
#include "platform/registry/ComClassResolver.h"
#include "platform/text/Utf.h"
#include "support/logging/DiagnosticLogger.h"
#include "tests/testing/TempRoot.h"
#include "transports/GA4TransportPlugin.h"
#include "transports/GAHttpSender.h"
#include "transports/GATransportPlugin.h"
#include "transports/HalyardTransportPlugin.h"
#include "transports/HttpTransaction.h"

using namespace Zentra::Analytics;

namespace {

constexpr int kBatch = 200;

// Formats like a real back end at the default severity, writes nowhere.
class DroppingBackend : public ETWLogging::CLoggingIf {
public:
    std::uint32_t Initialize(const std::optional<std::wstring>&, void*, const std::optional<std::wstring>&) override {
        return 0;
    }
    std::uint32_t Start() override { return 0; }
    void SetEnabled(bool) override {}
    std::uint32_t Write(std::string_view, std::string_view, int, std::uint32_t, std::wstring_view text) override {
        benchmark::DoNotOptimize(text.data());
        return 0;
    }
    bool IsEnabled(std::uint32_t level) const override { return level >= ETWLogging::kDefaultSeverity; }
    void SetSeverity(std::uint32_t) override {}
};

class Registry : public Mantle::RegistryAPI {
public:
    std::wstring caBundle;
    std::wstring endpoint;
    std::wstring endpoint4;
    std::uint32_t GetLocalMachineString(const std::wstring&, const std::wstring& name, std::wstring& value) override {
        if (name == Zentra::kCaBundleValue)
            value = caBundle;
        else if (name == GASender::kEndpointValue)
            value = endpoint;
        else if (name == GA4Sender::kEndpointValue4)
            value = endpoint4;
        else
            return Mantle::kRegistryValueMissing;
        return 0;
    }
};

// One sandbox, certificate and collector for the whole run.
struct Environment {
    Environment() {
        Zentra::CDiagnosticLogger::Destroy();
        Zentra::CDiagnosticLogger::SetBackendFactory(
            [](const Zentra::LoggerIdentity&) { return std::make_unique<DroppingBackend>(); });
        std::filesystem::create_directories(root.Path() / "var/lib");
        certificate = (root.Path() / "cert.pem").string();
        const std::string key = (root.Path() / "key.pem").string();
        std::string error;
        if (!Lodestar::Collector::MakeSelfSignedCertificate(certificate, key, 1, error)) std::abort();
        collector = std::make_unique<Lodestar::Collector::CHitCollector>(
            Lodestar::Collector::CollectorOptions{"127.0.0.1", 0, certificate, key, ""});
        if (!collector->Start()) std::abort();
        url = "https://127.0.0.1:" + std::to_string(collector->Port()) + "/collect";
        registry->caBundle = Lodestar::Text::Utf8ToWide(certificate);
        registry->endpoint = Lodestar::Text::Utf8ToWide(url);
        registry->endpoint4 = L"https://127.0.0.1:" + std::to_wstring(collector->Port()) + L"/mp/collect";
    }
    Lodestar::Testing::TempRoot root;
    std::string certificate;
    std::string url;
    std::unique_ptr<Lodestar::Collector::CHitCollector> collector;
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
};

Environment& Env() {
    static Environment environment;
    return environment;
}

const std::wstring kDictionary = LR"({"Category":"ec","Action":"ea","Label":"el","Value":"ev"})";
const std::wstring kDictionary4 = LR"({"Category":"event_category","Action":"event_action","Label":"event_label"})";
const std::wstring kSettings = LR"({"trackerId":"UA-BENCH-1"})";

std::wstring Record(int i) {
    return LR"({"Type":"Event","Category":"engine","Action":"start","Label":"bench","Value":")" + std::to_wstring(i) +
           LR"(","ClientId":"0d7c5e1a-3b8f-4f43-9a59-3c1f2b7d9e01","UniqueId":"hit-)" + std::to_wstring(i) +
           LR"(","__record.created":"2030-01-01 00:00:00Z","Extra":"not sent"})";
}

// A sender whose thread only waits for UnInitialize: what Send queues stays queued.
class QueueOnlySender : public GASender {
public:
    using GASender::GASender;

protected:
    void QueueHandler() override {
        while (Queue()->GetState() != QueueQuit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

void Send(benchmark::State& state) {
    Environment& env = Env();
    GASenderServices services;
    services.registry = env.registry;
    auto sender = std::make_shared<QueueOnlySender>(services);
    CGATransportPlugin plugin(sender);
    // A property of its own: the hits it leaves in the spool must not reach the other benchmarks.
    if (!plugin.Initialize(L"ga", kDictionary, LR"({"trackerId":"UA-BENCH-SEND"})")) {
        state.SkipWithError("Initialize failed");
        return;
    }
    const std::string spool = sender->SpoolPath();
    const std::wstring record = Record(1);
    int queued = 0;
    for (auto _ : state) {
        if (!plugin.Send(record)) state.SkipWithError("Send failed");
        if (++queued == 100000) {
            state.PauseTiming();
            sender->Queue()->Clear();
            queued = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    plugin.UnInitialize();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(spool + suffix);
}
BENCHMARK(Send);

// Answers PersistQueue = 0: the queue alone, without the spool.
class NoSpool : public IRegistryDwordReader {
public:
    bool Read(const std::wstring&, const std::wstring& name, bool& valueRead, std::uint32_t& value) override {
        valueRead = name == GASender::kPersistQueueValue;
        value = 0;
        return true;
    }
};

constexpr int kQueuedHits = 100000;

GASenderServices NoSpoolServices() {
    GASenderServices services;
    services.registry = Env().registry;
    services.settings = std::make_shared<NoSpool>();
    return services;
}

// Heap bytes per hit held in the sender's queue (malloc's count of bytes in use, before and after
// queuing 100 000 hits), beside QueuedHitOwnBytes: the bytes of the hit itself (unique id and
// payload).
void QueueMemoryPerHit(benchmark::State& state) {
    auto sender = std::make_shared<QueueOnlySender>(NoSpoolServices());
    CGATransportPlugin plugin(sender);
    if (!plugin.Initialize(L"ga", kDictionary, kSettings)) {
        state.SkipWithError("Initialize failed");
        return;
    }
    double perHit = 0;
    for (auto _ : state) {
        std::vector<std::wstring> records;
        for (int i = 0; i < kQueuedHits; ++i) records.push_back(Record(i));
        const std::size_t before = mallinfo2().uordblks;
        for (const auto& record : records) plugin.Send(record);
        const std::size_t after = mallinfo2().uordblks;
        perHit = static_cast<double>(after - before) / kQueuedHits;
        state.PauseTiming();
        sender->Queue()->Clear();
        state.ResumeTiming();
    }
    state.counters["bytes_per_hit"] = perHit;
    plugin.UnInitialize();
}
BENCHMARK(QueueMemoryPerHit)->Iterations(1)->Unit(benchmark::kMillisecond);

void QueuedHitOwnBytes(benchmark::State& state) {
    auto sender = std::make_shared<QueueOnlySender>(NoSpoolServices());
    CGATransportPlugin plugin(sender);
    if (!plugin.Initialize(L"ga", kDictionary, kSettings)) {
        state.SkipWithError("Initialize failed");
        return;
    }
    double bytes = 0;
    for (auto _ : state) {
        plugin.Send(Record(kQueuedHits / 2));
        GAHitQueue::Element element;
        float age = 0;
        if (!sender->Queue()->GetNextMsg(element, age))
            state.SkipWithError("nothing queued");
        else
            bytes = static_cast<double>(element->second.UniqueId().size() + element->second.Payload().size());
    }
    state.counters["bytes_per_hit"] = bytes;
    plugin.UnInitialize();
}
BENCHMARK(QueuedHitOwnBytes)->Iterations(1);

class SwitchOff : public IRegistryDwordReader {
public:
    bool Read(const std::wstring&, const std::wstring&, bool& valueRead, std::uint32_t&) override {
        valueRead = false;
        return true;
    }
};

void SenderThroughput(benchmark::State& state) {
    Environment& env = Env();
    GASenderServices services;
    services.registry = env.registry;
    if (state.range(0) == 0)
        services.transportLog = std::make_shared<CAnalyticsLoggerHelper>(std::make_shared<SwitchOff>());
    CGATransportPlugin plugin(std::make_shared<GASender>(services));
    if (!plugin.Initialize(L"ga", kDictionary, kSettings)) {
        state.SkipWithError("Initialize failed");
        return;
    }
    std::size_t expected = env.collector->HitCount();
    int next = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) plugin.Send(Record(next++));
        expected += kBatch;
        if (!env.collector->WaitForHits(expected, std::chrono::seconds(60))) state.SkipWithError("hits missing");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    plugin.UnInitialize();
}
BENCHMARK(SenderThroughput)->ArgName("switch_read")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void GA4SenderThroughput(benchmark::State& state) {
    Environment& env = Env();
    GASenderServices services;
    services.registry = env.registry;
    CGA4TransportPlugin plugin(std::make_shared<GA4Sender>(services));
    if (!plugin.Initialize(L"ga4", kDictionary4, LR"({"measurementId":"G-BENCH1","apiSecret":"bench"})")) {
        state.SkipWithError("Initialize failed");
        return;
    }
    const std::size_t postsBefore = env.collector->HitCount();
    int next = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) plugin.Send(Record(next++));
        // Batches go out in queue order: the iteration is done when a post carries its last event.
        const std::string last = "\"value\":" + std::to_string(next - 1) + "},\"timestamp_micros\"";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const std::size_t count = env.collector->HitCount();
            const auto hit = env.collector->LastHit();
            if (hit && hit->body.find(last) != std::string::npos) break;
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("events missing");
                break;
            }
            env.collector->WaitForHits(count + 1, std::chrono::milliseconds(5));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["posts"] = static_cast<double>(env.collector->HitCount() - postsBefore);
    plugin.UnInitialize();
}
BENCHMARK(GA4SenderThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transport-log switch as each post asks for it (the process's helper, the real registry).
void SwitchRead(benchmark::State& state) {
    Env();
    const auto helper = CAnalyticsLoggerHelper::Instance();
    for (auto _ : state) benchmark::DoNotOptimize(helper->IsLegacyAutomationLogEnabled());
}
BENCHMARK(SwitchRead);

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BareCurlLoop(benchmark::State& state) {
    Environment& env = Env();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, env.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, env.certificate.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "GA");
    const std::string body =
        "v=1&tid=UA-BENCH-1&aip=1&t=event&ec=engine&ea=start&el=bench&ev=17&cid=0d7c5e1a-3b8f-4f43-9a59-3c1f2b7d9e01&"
        "qt=0";
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            long status = 0;
            if (curl_easy_perform(curl) != CURLE_OK ||
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
                state.SkipWithError("post failed");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    curl_easy_cleanup(curl);
}
BENCHMARK(BareCurlLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sender thread's HTTP path alone: GAHttpSender posting the bare loop's body, one post after
// the other, on the calling thread (no queue, no spool, no transport log).
void HttpSenderLoop(benchmark::State& state) {
    Environment& env = Env();
    Lodestar::Http::HttpSessionOptions options;
    GAHttpSender sender(Lodestar::Text::Utf8ToWide(env.url), options, env.registry);
    if (!sender.Initialize()) {
        state.SkipWithError("Initialize failed");
        return;
    }
    const std::string body =
        "v=1&tid=UA-BENCH-1&aip=1&t=event&ec=engine&ea=start&el=bench&ev=17&cid=0d7c5e1a-3b8f-4f43-9a59-3c1f2b7d9e01&"
        "qt=0";
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (!sender.Send(body)) {
                state.SkipWithError("post failed");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(HttpSenderLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void HalyardSend(benchmark::State& state) {
    Env();
    Lodestar::Registry::InstallComClassResolver();
    if (Lodestar::Halyard::RegisterServer(Lodestar::Text::Utf8ToWide(HALYARD_SERVER)) != ERROR_SUCCESS) {
        state.SkipWithError("cannot register the Halyard stand-in");
        return;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        state.SkipWithError("COM");
        return;
    }
    {
        CHalyardTransportPlugin plugin;
        if (!plugin.Initialize(
                L"halyard", kDictionary,
                LR"({"appid":"bench","sourceid":"transports_bench","eventType":"demo","channelId":"local"})")) {
            state.SkipWithError("Initialize failed");
        } else {
            const std::wstring record = Record(1);
            for (auto _ : state) {
                if (!plugin.Send(record)) {
                    state.SkipWithError("Send failed");
                    break;
                }
            }
            state.SetItemsProcessed(state.iterations());
        }
    }
    CoUninitialize();
}
BENCHMARK(HalyardSend);

}  // namespace
