// File back-end log lines per second: every line takes the named cross-process lock, reads the
// current file index from the obfuscated process configuration, opens, appends and closes the log
// file, as designed. Measured with the default line options and with every field, and through the
// diagnostic logger's LS_LOG path; a plain append of the same bytes to an open file is measured in
// the same run for comparison. Everything lives in a temporary LODESTAR_ROOT removed afterwards.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/text/Utf.h"
#include "support/logbackends/DefaultBackends.h"
#include "support/logbackends/FileLogging.h"
#include "support/logbackends/ObfuscatedIniReader.h"
#include "support/logging/Log.h"
#include "support/registry/ObfuscatedRegKey.h"

namespace {

std::filesystem::path g_root;
const std::wstring kMessage = L"Processed event record 1234 from the message bus in 17 ms";

// Removes the log folder, so each run starts from an empty file with the given options.
std::unique_ptr<ETWLogging::CLogging> FreshBackend(const wchar_t* group, std::uint32_t options) {
    std::filesystem::remove_all(g_root / "var/lib/Veltra/VXLOGS");
    std::filesystem::create_directories(g_root / "var/lib/Veltra/VXLOGS");
    Mantle::CObfuscatedIniReader global((g_root / "var/lib/Veltra/VXLOGS/log.ini").wstring());
    global.WriteInteger(L"Config", L"Options", options);
    global.WriteInteger(L"Config", L"MaxSize", 0xA00000);
    global.Save();
    auto backend = std::make_unique<ETWLogging::CLogging>();
    backend->Initialize(std::wstring(group), nullptr, std::nullopt);
    return backend;
}

void BM_FileBackendWrite(benchmark::State& state) {
    auto backend = FreshBackend(L"Bench", static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        if (backend->Write("Bench", "Zentra::Bench::Run", 42, 3, kMessage) != 0) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DiagnosticLoggerToFiles(benchmark::State& state) {
    std::filesystem::remove_all(g_root / "var/lib/Veltra/VXLOGS");
    Zentra::CDiagnosticLogger::Destroy();
    Lodestar::Logging::InstallDefaultBackends();  // "Logging Mechanism" is 1 (main)
    for (auto _ : state)
        LS_LOG_AT(ETWLogging::kLevelInformation, "Bench", "Zentra::Bench::Run", L"Processed event record %d in %d ms",
                  1234, 17);
    Zentra::CDiagnosticLogger::Destroy();
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainAppendForComparison(benchmark::State& state) {
    const std::string path = (g_root / "plain.log").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0644);
    const std::string line = Lodestar::Text::WideToUtf16LeBytes(
        L"03/05/2024 01:07:09 PM$ -- (Information)$ [   logbackends_be]$ " + kMessage + L"\r\n");
    for (auto _ : state) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            state.SkipWithError("write failed");
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FileBackendWrite)->Arg(0x10)->Arg(0x3C)->Name("BM_FileBackendWrite/options");
BENCHMARK(BM_DiagnosticLoggerToFiles);
BENCHMARK(BM_PlainAppendForComparison);

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodestar-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    g_root = pattern;
    setenv("LODESTAR_ROOT", pattern.c_str(), 1);
    {
        Mantle::CObfuscatedRegKey key;
        key.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Logging");
        key.SetDWORDValue(L"Logging Mechanism", Lodestar::Logging::kLoggingMechanismFile);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
    return 0;
}
