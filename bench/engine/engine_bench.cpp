// Engine host benchmarks:
// - events per second from PostEvent through the event queue and the script thread into a queue
//   handler that does almost nothing;
// - the bare cost of calling that same handler from the calling thread (Execute on a JavaScript
//   host), so the ratio is the price of the queue and the thread hop.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/AsyncScriptHost.h"
#include "platform/com/ComRuntime.h"
#include "platform/scripting/JscEngine.h"
#include "script/JavaScriptHost.h"

using namespace Zentra::Analytics;
using Zentra::Script::ScriptVariable;

namespace {

constexpr const wchar_t* kScript =
    L"var n = 0;\n"
    L"function tl_engine_start() {}\n"
    L"function tl_engine_queuehandler(e) { n++; if (e === 0) external.Done.Signal(); }\n";

// Lets the script tell the benchmark thread that a batch has been handled.
class Done : public Zentra::Script::IScriptableObject {
public:
    bool Execute(const wchar_t*, ScriptVariable&, std::uint32_t, const ScriptVariable*) override {
        std::lock_guard lock(mutex_);
        ++signals_;
        cv_.notify_all();
        return true;
    }
    void WaitFor(int signals) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return signals_ >= signals; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int signals_ = 0;
};

void BM_PostEventThroughQueueToHandler(benchmark::State& state) {
    Lodestar::Scripting::ScriptEngineRegistration engine;
    auto done = std::make_shared<Done>();
    CAsyncScriptHost host;
    host.AddObject(L"Done", done);
    host.InitializeFromContent(kScript, L"tl_engine_start", L"tl_engine_queuehandler");
    const int batch = static_cast<int>(state.range(0));
    int batches = 0;
    for (auto _ : state) {
        for (int i = batch - 1; i >= 0; --i) host.PostEvent(ScriptVariable(static_cast<std::int32_t>(i)));
        done->WaitFor(++batches);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    host.Terminate();
}
BENCHMARK(BM_PostEventThroughQueueToHandler)->Arg(1)->Arg(1000)->UseRealTime();

void BM_HandlerCalledDirectly(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        Lodestar::Scripting::ScriptEngineRegistration engine;
        Zentra::Script::CJavaScriptHost host;
        auto external = std::make_shared<Done>();
        host.SetExternal(external);
        host.AddScript(kScript);
        const ScriptVariable event(static_cast<std::int32_t>(1));
        for (auto _ : state) {
            ScriptVariable result;
            benchmark::DoNotOptimize(host.Execute(L"tl_engine_queuehandler", result, 1, &event));
        }
        state.SetItemsProcessed(state.iterations());
        host.Close();
    }
    CoUninitialize();
}
BENCHMARK(BM_HandlerCalledDirectly)->UseRealTime();

}  // namespace
