// Management-instrumentation benchmarks, per process listed:
// - a script walking "SELECT * FROM Win32_Process" through the "wmi" plugin and reading each
//   process's ProcessId, Name and CommandLine;
// - the same query through the provider's COM objects from C++ (no script);
// - the bare bound: reading /proc/PID/stat and /proc/PID/cmdline of every process directly.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/scripting/JscEngine.h"
#include "platform/wmi/WbemObjects.h"
#include "plugins/wmi/WMI_Scriptable.h"
#include "script/JavaScriptHost.h"

using Lodestar::Com::BStr;
using Lodestar::Com::ComPtr;
using Zentra::Script::ScriptVariable;

namespace {

// The script's run() pulls objects from the enumerator that queryAll returns until next() gives a
// falsy value. It reads the three properties of each process and adds their lengths into a local
// total, so no read is left unused. It returns the number of processes seen, which the benchmark
// adds up as items.
constexpr const wchar_t* kScript =
    L"var wmi = external.Wmi;\n"
    L"function run() {\n"
    L"  var e = wmi.queryAll('Win32_Process'), p, n = 0, length = 0;\n"
    L"  while ((p = e.next())) {\n"
    L"    var id = p.get('ProcessId'), name = p.get('Name'), command = p.get('CommandLine');\n"
    L"    length += String(name).length + (command ? command.length : 0) + (id > 0 ? 1 : 0);\n"
    L"    n++;\n"
    L"  }\n"
    L"  return n;\n"
    L"}\n";

// Answers only the member name "Wmi", treating a null name as empty, and hands out a new locator
// scriptable object on every request. Any other name makes Execute return false.
class External : public Zentra::Script::IScriptableObject {
public:
    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t, const ScriptVariable*) override {
        if (std::wstring_view(name ? name : L"") != L"Wmi") return false;
        result = ScriptVariable(std::make_shared<Zentra::Analytics::CWbemLocator_Scriptable>());
        return true;
    }
};

void BM_ScriptSelectAllProcesses(benchmark::State& state) {
    // COM is initialised for this benchmark thread, and the inner scope makes sure the engine, the
    // class registration and the host are destroyed before CoUninitialize runs.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        Lodestar::Scripting::ScriptEngineRegistration engine;
        Lodestar::Wmi::WbemLocatorRegistration locatorClass;
        Zentra::Script::CJavaScriptHost host;
        host.SetExternal(std::make_shared<External>());
        // If the script fails to load, the error is recorded before the loop, and Google Benchmark
        // then runs no iterations.
        if (!host.AddScript(kScript)) state.SkipWithError("the script did not load");
        std::int64_t processes = 0;
        for (auto _ : state) {
            ScriptVariable result;
            // run() must return an Int, the process count; any other result, such as a script
            // exception, ends the run.
            if (!host.Execute(L"run", result, 0, nullptr) || result.kind != Zentra::Script::Int) {
                state.SkipWithError("run() failed");
                break;
            }
            // The count accumulates over all iterations, so items per second means processes
            // listed per second: for example, 3 iterations over 200 processes report 600 items.
            processes += result.intVal;
        }
        state.SetItemsProcessed(processes);
        host.Close();
    }
    CoUninitialize();
}
BENCHMARK(BM_ScriptSelectAllProcesses)->UseRealTime();

// Goes to the provider's COM objects with no script host. The locator and the connection to the
// namespace are made once, before the timed loop, so only the query and the enumeration are timed.
void BM_ProviderSelectAllProcesses(benchmark::State& state) {
    ComPtr<IWbemLocator> locator;
    Lodestar::Wmi::CreateWbemLocator({}, IID_IWbemLocator, locator.put_void());
    BStr ns(L"\\\\.\\Root\\CIMV2");
    ComPtr<IWbemServices> services;
    locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
    BStr language(L"WQL");
    BStr query(L"SELECT * FROM Win32_Process");
    std::int64_t processes = 0;
    for (auto _ : state) {
        ComPtr<IEnumWbemClassObject> e;
        // With a forward-only, return-immediately enumerator the call returns before the results
        // are ready, and each Next with WBEM_INFINITE blocks until the next object arrives.
        services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                            e.put());
        for (;;) {
            IWbemClassObject* object = nullptr;
            ULONG returned = 0;
            e->Next(WBEM_INFINITE, 1, &object, &returned);
            // Zero objects returned means the enumeration is exhausted.
            if (returned == 0) break;
            // Each property is read into a Variant, and passing its type tag to DoNotOptimize
            // keeps the read from being removed.
            for (const wchar_t* name : {L"ProcessId", L"Name", L"CommandLine"}) {
                Lodestar::Com::Variant v;
                object->Get(name, 0, &v, nullptr, nullptr);
                benchmark::DoNotOptimize(v.vt);
            }
            // Next hands over one reference per object, released here before the next one is
            // fetched.
            object->Release();
            ++processes;
        }
    }
    state.SetItemsProcessed(processes);
}
BENCHMARK(BM_ProviderSelectAllProcesses)->UseRealTime();

// Reads one file below /proc into `out`.
bool ReadAt(int dir, const char* name, std::string& out) {
    out.clear();
    // The output is cleared first, so a failed open leaves it empty; the file is then read in
    // 4096-byte chunks until read returns 0 or an error, and true is returned whenever the open
    // succeeded.
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return true;
}

// This is the lower bound: /proc is opened again on every iteration, and both files of each
// process are opened relative to the directory's descriptor with openat.
void BM_ReadProcStatAndCmdline(benchmark::State& state) {
    std::int64_t processes = 0;
    std::string stat, cmdline;
    char path[64];
    for (auto _ : state) {
        DIR* proc = ::opendir("/proc");
        const int fd = ::dirfd(proc);
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
            // Only names made wholly of decimal digits are process ids: "1234" passes, while
            // "self" parses nothing (end equals the name) and any name with a trailing non-digit
            // fails the '\0' test.
            if (end == entry->d_name || *end != '\0') continue;
            std::snprintf(path, sizeof path, "%lu/stat", pid);
            // A process that exits between readdir and the open of its stat file is skipped and
            // not counted; the result of reading cmdline is ignored.
            if (!ReadAt(fd, path, stat)) continue;
            std::snprintf(path, sizeof path, "%lu/cmdline", pid);
            ReadAt(fd, path, cmdline);
            // The pid, the name between the parentheses and the arguments, as a reader would take them.
            const auto open = stat.find('('), close = stat.rfind(')');
            // The closing parenthesis is found with rfind, because the name itself may contain
            // ')': in "42 (a) b) S", rfind picks the last one and the view is "a) b".
            benchmark::DoNotOptimize(std::string_view(stat).substr(open + 1, close - open - 1));
            benchmark::DoNotOptimize(cmdline.data());
            ++processes;
        }
        ::closedir(proc);
    }
    state.SetItemsProcessed(processes);
}
BENCHMARK(BM_ReadProcStatAndCmdline)->UseRealTime();

}  // namespace
