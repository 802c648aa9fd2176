// The updater's speed: a 100 MB payload downloaded over HTTPS on loopback onto disk with its MD5
// (StoreOnDisk, as DOWNLOAD uses it) beside libcurl writing the same file without a digest; and
// parsing and walking an update file of 10 000 UPDATEs whose preconditions all fail, beside
// rapidxml parsing the same bytes alone.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "support/registry/RegKey.h"
#include "tests/testing/TempRoot.h"
#include "updater/DownloadFile.h"
#include "updater/Updater.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kPayloadBytes = 100u * 1000 * 1000;
constexpr int kUpdates = 10000;

// One sandbox and one loopback server for the whole run.
struct Served {
    Lodestar::Testing::TempRoot root;
    std::string certificate = (root.Path() / "cert.pem").string();
    std::unique_ptr<Lodestar::Collector::CHitCollector> server;
    fs::path destination = root.Path() / "downloads";

    Served() {
        const std::string key = (root.Path() / "key.pem").string();
        std::string error;
        if (!Lodestar::Collector::MakeSelfSignedCertificate(certificate, key, 1, error)) std::abort();
        fs::create_directories(root.Path() / "www");
        fs::create_directories(destination);
        std::string payload(kPayloadBytes, '\0');
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 2654435761u) >> 13);
        root.Write("www/payload.bin", payload);
        server = std::make_unique<Lodestar::Collector::CHitCollector>(
            Lodestar::Collector::CollectorOptions{"127.0.0.1", 0, certificate, key, ""});
        server->ServeFolder((root.Path() / "www").string());
        if (!server->Start()) std::abort();
        Mantle::CRegKey trust;
        trust.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Trellis");
        trust.SetStringValue(L"CABundle", Lodestar::Text::Utf8ToWide(certificate).c_str());
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(server->Port()) + "/payload.bin"; }
};

Served& Server() {
    static Served served;
    return served;
}

void BM_StoreOnDiskWithMd5(benchmark::State& state) {
    Served& s = Server();
    const std::wstring url = Lodestar::Text::Utf8ToWide(s.Url());
    const std::wstring folder = Lodestar::Text::Utf8ToWide(s.destination.string());
    for (auto _ : state) {
        std::wstring stored, md5;
        if (!NBoot::NHttp::NDownloadFile::StoreOnDisk(url, folder, L"payload.bin", stored, true, md5) ||
            md5.size() != 32) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
    fs::remove(s.destination / "payload.bin.bak");
}
BENCHMARK(BM_StoreOnDiskWithMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

void BM_CurlToFile(benchmark::State& state) {
    Served& s = Server();
    const std::string url = s.Url();
    const std::string path = (s.destination / "curl.bin").string();
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, s.certificate.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        const CURLcode result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        std::fclose(file);
        if (result != CURLE_OK) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
    fs::remove(path);
}
BENCHMARK(BM_CurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

const std::string& FailingUpdates() {
    static const std::string xml = [] {
        std::string text = "<?xml version=\"1.0\"?>\n<UPDATEARRAY>\n";
        for (int i = 0; i < kUpdates; ++i) {
            text += "  <UPDATE>\n    <PRECONDITIONARRAY>\n"
                    "      <PRECONDITION Type=\"VER\" Name=\"[UPDATER_VERSION]\" Compare=\"GE\">9." +
                    std::to_string(i) +
                    "</PRECONDITION>\n"
                    "    </PRECONDITIONARRAY>\n    <UPDATECOMMANDS>\n"
                    "      <SETVAR Key=\"ran" +
                    std::to_string(i) + "\" Value=\"[plat]\"/>\n    </UPDATECOMMANDS>\n  </UPDATE>\n";
        }
        return text + "</UPDATEARRAY>\n";
    }();
    return xml;
}

void BM_WalkFailingPreconditions(benchmark::State& state) {
    Server();  // the sandbox root
    NBoot::NXmlUpdater::CUpdater updater;
    updater.Initialize(nullptr, false);
    const std::string& xml = FailingUpdates();
    for (auto _ : state) {
        std::int32_t code = 0;
        if (!updater.ProcessBuffer(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), code)) {
            state.SkipWithError("walk failed");
            break;
        }
    }
    std::wstring ran;
    if (updater.GetVariable(L"ran0", ran)) state.SkipWithError("a precondition held");
    state.SetItemsProcessed(state.iterations() * kUpdates);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_WalkFailingPreconditions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RapidxmlParseOnly(benchmark::State& state) {
    const std::string& xml = FailingUpdates();
    std::vector<char> copy;
    for (auto _ : state) {
        copy.assign(xml.begin(), xml.end());
        copy.push_back('\0');
        auto document = std::make_unique<rapidxml::xml_document<char>>();
        document->parse<rapidxml::parse_default>(copy.data());
        benchmark::DoNotOptimize(document->first_node());
    }
    state.SetItemsProcessed(state.iterations() * kUpdates);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_RapidxmlParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
