// Module benchmarks, with liblodestar.so and the bus library loaded in-process through their
// exports exactly as plinth-host loads them (Plinth::CModuleHost), and a real bootstrap script
// installed at the engine's default path under a temporary LODESTAR_ROOT.
//
// The script talks back over the bus, the only way out of the module a host has: its start
// function creates a "msgbus" plugin, subscribes to "bench.ping" and publishes "bench.started";
// its queue handler answers every ping with "bench.pong" carrying the ping's payload. The
// benchmark subscribes on the host's own bus connection.
//
// - BM_StartModuleToStartFunction: from calling StartModule to receiving "bench.started". This
//   includes the start function's own work before it publishes (creating the plugin, which opens
//   a bus connection, and subscribing) and one bus hop. The counter StartModuleCall_us is the time
//   until StartModule returned. Create, initialise, stop, uninitialise and destroy are not timed.
// - BM_PublishToQueueHandlerRoundTrip: from publishing "bench.ping" to receiving the matching
//   "bench.pong": bus hop, the plugin's callback queueing the JSON text, the script thread waking,
//   the queue handler, its Publish, and the bus hop back.
// - BM_BusHop: one publish to a subscriber on another connection of the same bus, for reference:
//   subtracting it from the round trip estimates publish-to-handler one way.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "outside/host/ModuleHost.h"
#include "platform/text/Utf.h"
#include "tests/testing/TempRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kScript =
    "var bus;\n"
    "function tl_engine_start() {\n"
    "  bus = external.PluginFactory.Create('msgbus');\n"
    "  bus.Initialize(external.EventQueue);\n"
    "  bus.Subscribe('bench.ping');\n"
    "  bus.Publish('bench.started', '{}');\n"
    "}\n"
    "function tl_engine_queuehandler(e) {\n"
    "  bus.Publish('bench.pong', JSON.stringify(JSON.parse(e).payload.payload));\n"
    "}\n";

// Counts the messages that reach one subscription; called on a bus thread.
class Arrivals {
public:
    static std::uint32_t OnMessage(void* context, const Zentra::MessageHeader*, const char16_t*, const char16_t*,
                                   const char16_t* payload) {
        auto* self = static_cast<Arrivals*>(context);
        std::lock_guard lock(self->mutex_);
        ++self->count_;
        self->last_ = payload != nullptr ? payload : u"";
        self->arrived_.notify_all();
        return MODULE_STATUS_SUCCESS;
    }

    int Count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

    // Waits until `count` messages have arrived, the last one with `payload` when it is given.
    bool WaitFor(int count, const std::u16string* payload = nullptr) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 10s, [&] { return count_ >= count && (!payload || last_ == *payload); });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    int count_ = 0;
    std::u16string last_;
};

// The sandbox, the loaded libraries and the host's subscriptions, shared by every benchmark.
class Environment {
public:
    Environment() : host_(LODESTAR_MODULE_PATH, Plinth::ProgramFolder() + "libcourier.so") {
        root_.Write("opt/common/Veltra/Trellis/tl_bootstrap.js", kScript);
        Check(host_.Load());
        const auto* bus = host_.BusFunctions();
        Check(bus->Subscribe(host_.BusHandle(), &started_, &Arrivals::OnMessage, u"bench.started") != 0
                  ? MODULE_STATUS_SUCCESS
                  : MODULE_STATUS_UNSUCCESSFUL);
        Check(bus->Subscribe(host_.BusHandle(), &pongs_, &Arrivals::OnMessage, u"bench.pong") != 0
                  ? MODULE_STATUS_SUCCESS
                  : MODULE_STATUS_UNSUCCESSFUL);
    }

    void Check(MODULE_STATUS status) {
        if (status == MODULE_STATUS_SUCCESS) return;
        std::cerr << "module_bench: " << host_.LastError() << "\n";
        std::exit(1);
    }

    Lodestar::Testing::TempRoot root_;
    // Before the host, so they outlive its bus connection and the callbacks that use them.
    Arrivals started_;
    Arrivals pongs_;
    Plinth::CModuleHost host_;
};

Environment& Env() {
    static Environment environment;
    return environment;
}

void CreateAndInitialize(Environment& env) {
    env.Check(env.host_.Create(L"Lodestar"));
    env.Check(env.host_.Initialize(false, {}));
}

void StopAndDestroy(Environment& env) {
    env.Check(env.host_.Stop());
    env.Check(env.host_.Uninitialize());
    env.Check(env.host_.Destroy());
}

void BM_StartModuleToStartFunction(benchmark::State& state) {
    Environment& env = Env();
    double startCallSeconds = 0;
    for (auto _ : state) {
        CreateAndInitialize(env);
        const int before = env.started_.Count();
        const auto begin = Clock::now();
        env.Check(env.host_.Start());
        const auto returned = Clock::now();
        if (!env.started_.WaitFor(before + 1)) {
            state.SkipWithError("the start function did not report within 10 s");
            break;
        }
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        startCallSeconds += std::chrono::duration<double>(returned - begin).count();
        StopAndDestroy(env);
    }
    state.counters["StartModuleCall_us"] =
        benchmark::Counter(startCallSeconds * 1e6 / static_cast<double>(std::max<std::int64_t>(1, state.iterations())));
}
BENCHMARK(BM_StartModuleToStartFunction)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PublishToQueueHandlerRoundTrip(benchmark::State& state) {
    Environment& env = Env();
    CreateAndInitialize(env);
    const int before = env.started_.Count();
    env.Check(env.host_.Start());
    if (!env.started_.WaitFor(before + 1)) state.SkipWithError("the start function did not report within 10 s");
    int pongs = env.pongs_.Count();
    std::int64_t sequence = 0;
    for (auto _ : state) {
        const std::wstring payload = L"{\"seq\":" + std::to_wstring(++sequence) + L"}";
        const std::u16string expected = Lodestar::Text::WideToUtf16(payload);
        env.Check(env.host_.Publish(L"bench.ping", payload));
        if (!env.pongs_.WaitFor(++pongs, &expected)) {
            state.SkipWithError("no answer from the queue handler within 10 s");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    StopAndDestroy(env);
}
BENCHMARK(BM_PublishToQueueHandlerRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BusHop(benchmark::State& state) {
    Environment& env = Env();
    const auto* bus = env.host_.BusFunctions();
    Zentra::MessageBusHandle other = nullptr;
    env.Check(bus->Open(&other));
    Arrivals hops;
    const std::uint32_t subscription = bus->Subscribe(other, &hops, &Arrivals::OnMessage, u"bench.hop");
    int count = 0;
    for (auto _ : state) {
        env.Check(env.host_.Publish(L"bench.hop", L"{}"));
        if (!hops.WaitFor(++count)) {
            state.SkipWithError("the hop did not arrive within 10 s");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    bus->Unsubscribe(other, subscription);
    bus->Close(other);
}
BENCHMARK(BM_BusHop)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
