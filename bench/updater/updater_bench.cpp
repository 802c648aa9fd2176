// The updater's speed: a 100 MB payload downloaded over HTTPS on loopback onto disk with its MD5
// (StoreOnDisk, as DOWNLOAD uses it) beside libcurl writing the same file without a digest; and
// parsing and walking an update file of 10 000 UPDATEs whose preconditions all fail, beside
// rapidxml parsing the same bytes alone; and unpacking a 100 MB MSZIP cabinet (made by gcab) with
// the updater's extraction beside the cabextract program on the same file.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "updater/CabParser.h"
#include "updater/DownloadFile.h"
#include "updater/Updater.h"

namespace {

namespace fs = std::filesystem;
// 100 000 000 bytes, shared by the download payload and the cabinet's content.
constexpr std::size_t kPayloadBytes = 100u * 1000 * 1000;
constexpr int kUpdates = 10000;

// One sandbox and one loopback server for the whole run.
struct Served {
    // Members are initialised in declaration order: `root` must come before `certificate` and
    // `destination`, which call root.Path().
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
        // Each byte is derived from its index alone, so the payload is the same on every run.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 2654435761u) >> 13);
        root.Write("www/payload.bin", payload);
        server = std::make_unique<Lodestar::Collector::CHitCollector>(
            Lodestar::Collector::CollectorOptions{"127.0.0.1", 0, certificate, key, ""});
        // Serves the "www" folder, so the file is reachable at "/payload.bin" (see Url).
        server->ServeFolder((root.Path() / "www").string());
        if (!server->Start()) std::abort();
        // Writes the certificate path as the CABundle value under HKLM in the sandbox's registry.
        // The curl baseline passes the same certificate through CURLOPT_CAINFO instead.
        Mantle::CRegKey trust;
        trust.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Trellis");
        trust.SetStringValue(L"CABundle", Lodestar::Text::Utf8ToWide(certificate).c_str());
    }
    // The port is the one the server got when it started; port 0 in the options lets it pick one.
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(server->Port()) + "/payload.bin"; }
};

// Built on first use by whichever benchmark runs first; every later benchmark shares the same
// sandbox and server.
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
        // The true argument asks for the digest; an MD5 written in hex is 32 characters, so any
        // other length counts as a failure.
        if (!NBoot::NHttp::NDownloadFile::StoreOnDisk(url, folder, L"payload.bin", stored, true, md5) ||
            md5.size() != 32) {
            state.SkipWithError("download failed");
            break;
        }
    }
    // Every iteration downloads the full payload, so the byte rate is iterations × 100 MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
    fs::remove(s.destination / "payload.bin.bak");
}
BENCHMARK(BM_StoreOnDiskWithMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Returns the bytes written; when this falls short of size × count, libcurl stops the transfer
// with an error.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

void BM_CurlToFile(benchmark::State& state) {
    Served& s = Server();
    const std::string url = s.Url();
    const std::string path = (s.destination / "curl.bin").string();
    for (auto _ : state) {
        // A fresh file and handle each iteration. Both are closed before the result is checked, so
        // a failed transfer leaks neither.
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

// Built once. The i-th UPDATE requires [UPDATER_VERSION] GE "9.i" (for example 9.0 when i is 0),
// and its SETVAR would set "ran<i>" only if that held.
const std::string& FailingUpdates() {
    static const std::string xml = [] {
        std::string text = "<?xml version=\"1.0\"?>\n<UPDATEARRAY>\n";
        for (int i = 0; i < kUpdates; ++i) {
            text +=
                "  <UPDATE>\n    <PRECONDITIONARRAY>\n"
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
    // Called only for its sandbox root; the server itself is not used here.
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
    // If "ran0" is set, a precondition passed and the run no longer measures the failing path, so
    // it is marked as an error.
    if (updater.GetVariable(L"ran0", ran)) state.SkipWithError("a precondition held");
    state.SetItemsProcessed(state.iterations() * kUpdates);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_WalkFailingPreconditions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RapidxmlParseOnly(benchmark::State& state) {
    const std::string& xml = FailingUpdates();
    std::vector<char> copy;
    for (auto _ : state) {
        // rapidxml parses in place and changes its buffer, and it needs a terminating NUL, so each
        // iteration parses a fresh copy; the copy counts in the time.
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

// Runs a program to its end; its exit status, or -1.
int RunToEnd(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// One 100 MB file of text that compresses about as a program's files do (words from a small
// vocabulary in an irregular order), in an MSZIP cabinet made once by gcab.
struct Cabinet {
    fs::path path;
    fs::path folder;
    Cabinet() {
        const fs::path base = Server().root.Path() / "cab";
        fs::create_directories(base / "in");
        static const char* const kWords[] = {"update",    "folder", "value", "engine ",       "payload", "registry",
                                             "cabinet\n", "signed", "0x1F",  "version 1.2.3", "Veltra"};
        std::string text;
        text.reserve(kPayloadBytes);
        // A fixed seed and fixed shift-and-xor steps make the text identical on every run. Each
        // step picks one of the 11 words with x % 11, then a letter from higher bits of x, then a
        // space.
        std::uint32_t x = 2463534242u;
        while (text.size() < kPayloadBytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            text += kWords[x % 11];
            text += static_cast<char>('a' + (x >> 8) % 26);
            text += ' ';
        }
        // The last append can overshoot, so the text is cut back to exactly kPayloadBytes.
        text.resize(kPayloadBytes);
        Server().root.Write("cab/in/payload.bin", text);
        path = base / "payload.cab";
        folder = base / "out";
        fs::create_directories(folder);
        // The shell moves into the input folder so the cabinet stores the bare name "payload.bin".
        // The paths go in as $1 to $3, with "sh" as $0, so spaces in them are not split.
        if (RunToEnd({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" -c -z \"$3\" payload.bin", "sh",
                      (base / "in").string(), LODESTAR_GCAB_PROGRAM, path.string()}) != 0) {
            std::abort();
        }
        // Only the cabinet is kept; its source text is removed once it is packed.
        fs::remove(base / "in" / "payload.bin");
    }
};

Cabinet& TheCabinet() {
    static Cabinet cabinet;
    return cabinet;
}

void BM_ExtractCabinet(benchmark::State& state) {
    Cabinet& cab = TheCabinet();
    const std::wstring source = Lodestar::Text::Utf8ToWide(cab.path.string());
    const std::wstring folder = Lodestar::Text::Utf8ToWide(cab.folder.string());
    for (auto _ : state) {
        if (!NArchive::NCab::ExtractCabinet(source, folder)) {
            state.SkipWithError("extraction failed");
            break;
        }
    }
    // Checks only what the last iteration left behind.
    if (fs::file_size(cab.folder / "payload.bin") != kPayloadBytes) state.SkipWithError("wrong size");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
    // Removed so that the next extraction benchmark starts from an empty output folder.
    fs::remove(cab.folder / "payload.bin");
}
BENCHMARK(BM_ExtractCabinet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_CabextractProgram(benchmark::State& state) {
    Cabinet& cab = TheCabinet();
    for (auto _ : state) {
        // Same cabinet and output folder as BM_ExtractCabinet, so the two runs write the same
        // file.
        if (RunToEnd({LODESTAR_CABEXTRACT_PROGRAM, "-q", "-d", cab.folder.string(), cab.path.string()}) != 0) {
            state.SkipWithError("cabextract failed");
            break;
        }
    }
    if (fs::file_size(cab.folder / "payload.bin") != kPayloadBytes) state.SkipWithError("wrong size");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
    fs::remove(cab.folder / "payload.bin");
}
BENCHMARK(BM_CabextractProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

// Supplies main(), which runs every benchmark registered above.
BENCHMARK_MAIN();
