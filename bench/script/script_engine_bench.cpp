// The script engine's call paths beside bare JavaScriptCore:
// - a script loop calling a trivial native method through the whole dispatch path (member lookup,
//   Automation arguments, CDispWrapper, method table), beside the same loop calling a bare
//   JavaScriptCore C callback;
// - native code calling a global script function through the host's Execute, beside a bare
//   JSObjectCallAsFunction.
// Diagnostics run without a back end, as in a process whose logging is off; the loop also runs with
// the journal back end as shipped (no trace session: nothing is formatted or sent) and with a back
// end that writes to standard error what passes level 4, as `lodestar-script --log-level 4` does.
#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "platform/com/ComRuntime.h"
#include "platform/scripting/JscEngine.h"
#include "script/JavaScriptHost.h"
#include "script/MethodTable.h"
#include "support/logbackends/EtwLogging.h"
#include "support/logging/DiagnosticLogger.h"

// Exported by JavaScriptCore without a public header (the engine arms it the same way).
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

using namespace Zentra::Script;

namespace {

constexpr int kLoop = 1000;

class Target : public IScriptableObject {
public:
    bool HandleJScriptFunc_Nop(ScriptVariable& result, unsigned, const ScriptVariable*) {
        result = ScriptVariable(1);
        return true;
    }
    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override {
        static const MethodTable<Target> table{LS_METHOD(Target, Nop)};
        return table.Dispatch(this, name, result, argc, argv);
    }
};

const wchar_t* kScript =
    L"function loop(n) { var s = 0; for (var i = 0; i < n; i++) s += external.Nop(); return s; }\n"
    L"function add(a, b) { return a + b; }";

struct HostFixture {
    HostFixture() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        registration = std::make_unique<Lodestar::Scripting::ScriptEngineRegistration>();
        host = std::make_unique<CJavaScriptHost>();
        host->SetExternal(std::make_shared<Target>());
        host->AddScript(kScript);
    }
    ~HostFixture() {
        host->Close();
        host.reset();
        registration.reset();
        CoUninitialize();
    }
    std::unique_ptr<Lodestar::Scripting::ScriptEngineRegistration> registration;
    std::unique_ptr<CJavaScriptHost> host;
};

void BM_ScriptLoopNativeDispatch(benchmark::State& state) {
    HostFixture f;
    const ScriptVariable n[] = {ScriptVariable(kLoop)};
    for (auto _ : state) {
        ScriptVariable result;
        f.host->Execute(L"loop", result, 1, n);
        benchmark::DoNotOptimize(result.intVal);
    }
    state.SetItemsProcessed(state.iterations() * kLoop);
}
BENCHMARK(BM_ScriptLoopNativeDispatch);

// Runs the dispatch loop with the process's logger made by `factory`.
void LoopWithLogger(benchmark::State& state, Zentra::BackendFactory factory) {
    Zentra::CDiagnosticLogger::Destroy();
    Zentra::CDiagnosticLogger::SetBackendFactory(std::move(factory));
    BM_ScriptLoopNativeDispatch(state);
    Zentra::CDiagnosticLogger::Destroy();
    Zentra::CDiagnosticLogger::SetBackendFactory(nullptr);
}

void BM_ScriptLoopNativeDispatchJournal(benchmark::State& state) {
    LoopWithLogger(state, [](const Zentra::LoggerIdentity&) { return std::make_unique<ETWLogging::CETWLogging>(); });
}
BENCHMARK(BM_ScriptLoopNativeDispatchJournal);

// Standard error, level 4 and above (lodestar-script --log-level 4).
class StderrAtLevel4 final : public ETWLogging::CLoggingIf {
public:
    std::uint32_t Initialize(const std::optional<std::wstring>&, void*, const std::optional<std::wstring>&) override {
        return 0;
    }
    std::uint32_t Start() override { return 0; }
    void SetEnabled(bool) override {}
    std::uint32_t Write(std::string_view, std::string_view, int, std::uint32_t level, std::wstring_view text) override {
        if (level >= 4) std::fprintf(stderr, "%ls\n", std::wstring(text).c_str());
        return 0;
    }
    bool IsEnabled(std::uint32_t level) const override { return level >= 4; }
    void SetSeverity(std::uint32_t) override {}
};

void BM_ScriptLoopNativeDispatchStderrLevel4(benchmark::State& state) {
    LoopWithLogger(state, [](const Zentra::LoggerIdentity&) { return std::make_unique<StderrAtLevel4>(); });
}
BENCHMARK(BM_ScriptLoopNativeDispatchStderrLevel4);

JSValueRef BareNop(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    return JSValueMakeNumber(ctx, 1);
}

struct BareFixture {
    BareFixture() {
        ctx = JSGlobalContextCreate(nullptr);
        JSObjectRef global = JSContextGetGlobalObject(ctx);
        JSObjectRef external = JSObjectMake(ctx, nullptr, nullptr);
        JSStringRef nop = JSStringCreateWithUTF8CString("Nop");
        JSObjectSetProperty(ctx, external, nop, JSObjectMakeFunctionWithCallback(ctx, nop, BareNop), 0, nullptr);
        JSStringRelease(nop);
        JSStringRef name = JSStringCreateWithUTF8CString("external");
        JSObjectSetProperty(ctx, global, name, external, 0, nullptr);
        JSStringRelease(name);
        JSStringRef script = JSStringCreateWithUTF8CString(
            "function loop(n) { var s = 0; for (var i = 0; i < n; i++) s += external.Nop(); return s; }\n"
            "function add(a, b) { return a + b; }");
        JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
        JSStringRelease(script);
        loop = Function("loop");
        add = Function("add");
    }
    ~BareFixture() { JSGlobalContextRelease(ctx); }
    JSObjectRef Function(const char* name) {
        JSStringRef s = JSStringCreateWithUTF8CString(name);
        JSObjectRef f =
            JSValueToObject(ctx, JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), s, nullptr), nullptr);
        JSStringRelease(s);
        return f;
    }
    JSGlobalContextRef ctx;
    JSObjectRef loop, add;
};

void BM_ScriptLoopBareCallback(benchmark::State& state) {
    BareFixture f;
    JSValueRef n = JSValueMakeNumber(f.ctx, kLoop);
    for (auto _ : state) {
        benchmark::DoNotOptimize(JSObjectCallAsFunction(f.ctx, f.loop, nullptr, 1, &n, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * kLoop);
}
BENCHMARK(BM_ScriptLoopBareCallback);

void BM_NativeCallsScriptThroughExecute(benchmark::State& state) {
    HostFixture f;
    const ScriptVariable args[] = {ScriptVariable(20), ScriptVariable(22)};
    for (auto _ : state) {
        ScriptVariable result;
        f.host->Execute(L"add", result, 2, args);
        benchmark::DoNotOptimize(result.intVal);
    }
}
BENCHMARK(BM_NativeCallsScriptThroughExecute);

void BM_NativeCallsScriptBare(benchmark::State& state) {
    BareFixture f;
    JSValueRef args[] = {JSValueMakeNumber(f.ctx, 20), JSValueMakeNumber(f.ctx, 22)};
    for (auto _ : state) {
        JSValueRef r = JSObjectCallAsFunction(f.ctx, f.add, nullptr, 2, args, nullptr);
        benchmark::DoNotOptimize(JSValueToNumber(f.ctx, r, nullptr));
    }
}
BENCHMARK(BM_NativeCallsScriptBare);

// The same with the execution time limit the engine keeps armed so that another thread can stop a
// runaway script: JavaScriptCore's watchdog then reads the clocks on every entry into the VM.
bool NeverTerminate(JSContextRef, void*) { return false; }

void BM_NativeCallsScriptBareWithTimeLimit(benchmark::State& state) {
    BareFixture f;
    JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(f.ctx), 0.1, NeverTerminate, nullptr);
    JSValueRef args[] = {JSValueMakeNumber(f.ctx, 20), JSValueMakeNumber(f.ctx, 22)};
    for (auto _ : state) {
        JSValueRef r = JSObjectCallAsFunction(f.ctx, f.add, nullptr, 2, args, nullptr);
        benchmark::DoNotOptimize(JSValueToNumber(f.ctx, r, nullptr));
    }
    JSContextGroupClearExecutionTimeLimit(JSContextGetGroup(f.ctx));
}
BENCHMARK(BM_NativeCallsScriptBareWithTimeLimit);

}  // namespace
