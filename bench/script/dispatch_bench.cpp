// Cost of a script call through CDispWrapper::Invoke down to a handler with two Int arguments,
// beside a direct call of the same handler. Logging runs without a back end (as in a process
// whose diagnostics are off), so the figure is the dispatch path itself.
#include <benchmark/benchmark.h>

#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "script/DispWrapper.h"
#include "script/MethodTable.h"

using namespace Zentra::Script;

namespace {

class Adder : public IScriptableObject {
public:
    bool HandleJScriptFunc_Add(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
        if (!CheckParameters(argc, argv, {Int, Int})) return false;
        result = ScriptVariable(argv[0].intVal + argv[1].intVal);
        return true;
    }
    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override {
        static const MethodTable<Adder> table{LS_METHOD(Adder, Add)};
        return table.Dispatch(this, name, result, argc, argv);
    }
};

void BM_DirectHandler(benchmark::State& state) {
    Adder adder;
    const ScriptVariable args[] = {ScriptVariable(20), ScriptVariable(22)};
    for (auto _ : state) {
        ScriptVariable result;
        benchmark::DoNotOptimize(adder.HandleJScriptFunc_Add(result, 2, args));
        benchmark::DoNotOptimize(result.intVal);
    }
}
BENCHMARK(BM_DirectHandler);

void BM_DispWrapperInvoke(benchmark::State& state) {
    auto adder = std::make_shared<Adder>();
    Lodestar::Com::ComPtr<IDispatch> wrapper = Lodestar::Com::MakeComObject<CDispWrapper>(adder);
    wchar_t name[] = L"Add";
    LPOLESTR names[] = {name};
    DISPID id;
    wrapper->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_I4;
    args[0].lVal = 22;
    args[1].vt = VT_I4;
    args[1].lVal = 20;
    DISPPARAMS params{args, nullptr, 2, 0};
    for (auto _ : state) {
        VARIANT result;
        VariantInit(&result);
        benchmark::DoNotOptimize(
            wrapper->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
        benchmark::DoNotOptimize(result.intVal);
        VariantClear(&result);
    }
}
BENCHMARK(BM_DispWrapperInvoke);

}  // namespace
