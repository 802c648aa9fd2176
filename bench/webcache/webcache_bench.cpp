// Web cache benchmarks, in one run:
// - Refresh304: a cached object's "update" through the plugin's script objects, against the
//   loopback HTTPS file server on 127.0.0.1:443, answered 304 (If-None-Match with the stored ETag),
//   the store kept in memory as between two saves;
// - BareCurlConditionalGet: the same conditional GET with plain libcurl, one easy handle kept
//   (and its connection kept alive), the bound for Refresh304;
// - StoreSave / StoreOpen: a store of 1 000 headers serialised, encrypted and written to
//   "config.skvs" (replaced through a temporary file), and read back, decrypted and parsed.
// The server holds port 443 under the same lock as the tests (tests/testing/Port443.h); without
// root the network benchmarks report that they cannot run. Everything runs under a temporary
// LODESTAR_ROOT.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/text/Utf.h"
#include "plugins/webcache/StoreFile.h"
#include "plugins/webcache/WebCachePlugin.h"
#include "script/ScriptVariable.h"
#include "support/placeholders/CaBundleSetting.h"
#include "tests/testing/Port443.h"
#include "tests/testing/TempRoot.h"

using Zentra::Script::ScriptVariable;

namespace {

class TrustRegistry : public Mantle::RegistryAPI {
public:
    std::wstring caBundle;
    std::uint32_t GetLocalMachineString(const std::wstring&, const std::wstring& name, std::wstring& value) override {
        if (name != Mantle::kCaBundleValue) return Mantle::kRegistryValueMissing;
        value = caBundle;
        return 0;
    }
};

// One sandbox and one server on 127.0.0.1:443 for the whole run.
struct Environment {
    Environment() {
        std::filesystem::create_directories(root.Path() / "www");
        std::filesystem::create_directories(root.Path() / "cache");
        root.Write("www/resource.json", std::string(4096, 'r'));
        started = server.Start(root.Path(), (root.Path() / "www").string(), why) ==
                  Lodestar::Testing::HttpsFileServer443::Outcome::Started;
        registry->caBundle = Lodestar::Text::Utf8ToWide(server.Certificate());
    }

    Lodestar::Testing::TempRoot root;
    Lodestar::Testing::HttpsFileServer443 server;
    std::shared_ptr<TrustRegistry> registry = std::make_shared<TrustRegistry>();
    bool started = false;
    std::string why;
};

Environment& Env() {
    static Environment environment;
    return environment;
}

ScriptVariable Call(const ScriptVariable& object, const wchar_t* method,
                    std::initializer_list<ScriptVariable> args = {}) {
    ScriptVariable result;
    if (!object.objectVal->Execute(method, result, static_cast<std::uint32_t>(args.size()),
                                   args.size() ? args.begin() : nullptr)) {
        std::abort();
    }
    return result;
}

void Refresh304(benchmark::State& state) {
    Environment& env = Env();
    if (!env.started) return state.SkipWithError(("no server on 127.0.0.1:443: " + env.why).c_str());
    WCache::FetchSettings settings;
    settings.registry = env.registry;
    const ScriptVariable plugin(std::make_shared<Zentra::Analytics::CWebCachePlugin>(settings));
    const ScriptVariable cache = Call(
        plugin, L"CreateWebCache", {ScriptVariable(Lodestar::Text::Utf8ToWide((env.root.Path() / "cache").string()))});
    const ScriptVariable object = Call(cache, L"open_object", {ScriptVariable(L"resource")});
    Call(object, L"set_url", {ScriptVariable(L"127.0.0.1"), ScriptVariable(L"/resource.json")});
    const int first = Call(object, L"update").intVal;  // 200, or 304 when an earlier run saved the ETag
    if (first != 200 && first != 304)
        return state.SkipWithError(("the first refresh answered " + std::to_string(first)).c_str());
    for (auto _ : state) {
        if (Call(object, L"update").intVal != 304) return state.SkipWithError("a refresh did not answer 304");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Refresh304)->UseRealTime();

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BareCurlConditionalGet(benchmark::State& state) {
    Environment& env = Env();
    if (!env.started) return state.SkipWithError(("no server on 127.0.0.1:443: " + env.why).c_str());
    const std::string etag =
        Lodestar::Collector::CFileService::ETagOf((env.root.Path() / "www" / "resource.json").string());
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("If-None-Match: " + etag).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, "https://127.0.0.1:443/resource.json");
    curl_easy_setopt(curl, CURLOPT_CAINFO, env.server.Certificate().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Discard);
    for (auto _ : state) {
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 304) {
            state.SkipWithError("the conditional GET did not answer 304");
            break;
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareCurlConditionalGet)->UseRealTime();

SKVS::KeyValueStore ThousandHeaders() {
    SKVS::KeyValueStore store;
    for (int i = 0; i < 1000; ++i) {
        store.Set(L"X-Header-" + std::to_wstring(i), L"value " + std::to_wstring(i) + L" of a typical response header");
    }
    return store;
}

void StoreSave(benchmark::State& state) {
    const SKVS::KeyValueStore store = ThousandHeaders();
    SKVS::StoreCipher cipher;
    const std::string path = (Env().root.Path() / "save.skvs").string();
    for (auto _ : state) SKVS::SaveStoreFile(path, cipher, store);
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(StoreSave)->UseRealTime();

void StoreOpen(benchmark::State& state) {
    SKVS::StoreCipher cipher;
    const std::string path = (Env().root.Path() / "open.skvs").string();
    SKVS::SaveStoreFile(path, cipher, ThousandHeaders());
    for (auto _ : state) {
        SKVS::KeyValueStore store = SKVS::LoadStoreFile(path, cipher);
        if (store.Entries().size() != 1000) return state.SkipWithError("the store did not read back");
        benchmark::DoNotOptimize(store);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(StoreOpen)->UseRealTime();

}  // namespace
