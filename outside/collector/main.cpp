// lodestar-collector: the loopback Measurement Protocol collector.
//
//   lodestar-collector --cert FILE --key FILE [--port N] [--host ADDRESS] [--out FILE] [--serve DIR]
//                      [--fault KIND [--fault-for SECONDS] [--fault-delay MS]]
//   lodestar-collector --make-cert FILE --key FILE [--days N]
//
// The first form serves https://ADDRESS:N/collect (127.0.0.1 and port 8443 by default) until
// SIGINT or SIGTERM, appending one JSON line per hit to the --out file (default
// "collected-hits.jsonl") and printing each line to standard output; with --serve, GET requests
// are answered with the files below DIR (ETag, Last-Modified, conditional GET). With --fault, posts
// to /collect meet an outage from the start: "refuse" (nothing listens), "500" or another status,
// "slow" (503 after --fault-delay milliseconds, 2000 by default), "cut" (a 200 whose body breaks
// off) or "tls" (handshakes fail); it lasts --fault-for seconds (default: the whole run), and no
// hit is recorded while it lasts. The second form writes a new
// self-signed certificate (localhost, 127.0.0.1, ::1) and its key, then exits.
// Exit code 0 on success, 1 on a usage error or a failure (reported on standard error).
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage() {
    std::cerr << "usage: lodestar-collector --cert FILE --key FILE [--port N] [--host ADDRESS] [--out FILE] "
                 "[--serve DIR]\n"
                 "                          [--fault refuse|STATUS|slow|cut|tls [--fault-for SECONDS] "
                 "[--fault-delay MS]]\n"
                 "       lodestar-collector --make-cert FILE --key FILE [--days N]\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Lodestar::Collector::CollectorOptions options;
    options.port = 8443;
    options.outputFile = "collected-hits.jsonl";
    std::string makeCertificate;
    int days = 825;
    std::string serveFolder;
    Lodestar::Collector::CollectFault fault;
    std::string faultText;
    double faultFor = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--cert") {
            options.certificateFile = value;
        } else if (arg == "--key") {
            options.keyFile = value;
        } else if (arg == "--port") {
            options.port = std::atoi(value.c_str());
            if (options.port <= 0 || options.port > 65535) return Usage();
        } else if (arg == "--host") {
            options.host = value;
        } else if (arg == "--out") {
            options.outputFile = value;
        } else if (arg == "--serve") {
            serveFolder = value;
        } else if (arg == "--fault") {
            if (!Lodestar::Collector::ParseCollectFault(value, fault)) return Usage();
            faultText = value;
        } else if (arg == "--fault-for") {
            char* end = nullptr;
            faultFor = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(faultFor >= 0)) return Usage();
        } else if (arg == "--fault-delay") {
            const int delay = std::atoi(value.c_str());
            if (delay <= 0) return Usage();
            fault.delay = std::chrono::milliseconds(delay);
        } else if (arg == "--make-cert") {
            makeCertificate = value;
        } else if (arg == "--days") {
            days = std::atoi(value.c_str());
            if (days <= 0) return Usage();
        } else {
            return Usage();
        }
    }
    if (!makeCertificate.empty()) {
        if (options.keyFile.empty()) return Usage();
        std::string error;
        if (!Lodestar::Collector::MakeSelfSignedCertificate(makeCertificate, options.keyFile, days, error)) {
            std::cerr << "lodestar-collector: " << error << "\n";
            return 1;
        }
        std::cout << "certificate " << makeCertificate << ", key " << options.keyFile << "\n";
        return 0;
    }
    if (options.certificateFile.empty() || options.keyFile.empty()) return Usage();

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    Lodestar::Collector::CHitCollector collector(options);
    collector.ServeFolder(serveFolder);
    if (faultFor == 0) fault = {};
    collector.SetFault(fault);
    if (!collector.Start()) {
        std::cerr << "lodestar-collector: " << collector.Error() << "\n";
        return 1;
    }
    std::cout << "collecting on https://" << options.host << ":" << collector.Port() << "/collect into "
              << options.outputFile << std::endl;
    if (!serveFolder.empty()) {
        std::cout << "serving the files of " << serveFolder << " on https://" << options.host << ":" << collector.Port()
                  << "/" << std::endl;
    }
    bool faultOn = fault.kind != Lodestar::Collector::CollectFault::Kind::None;
    if (faultOn) std::cout << "posts to /collect meet the fault " << faultText << std::endl;
    const auto faultEnds = std::chrono::steady_clock::now() + std::chrono::duration<double>(faultFor);
    std::size_t shown = 0;
    while (g_stop == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(faultOn ? 20 : 200));
        if (faultOn && faultFor > 0 && std::chrono::steady_clock::now() >= faultEnds) {
            faultOn = false;
            if (!collector.SetFault({})) {
                std::cerr << "lodestar-collector: " << collector.Error() << "\n";
                return 1;
            }
            std::cout << "the fault has ended" << std::endl;
        }
        const auto hits = collector.Hits();
        for (; shown < hits.size(); ++shown) {
            std::cout << Lodestar::Collector::HitToJsonLine(hits[shown]) << std::endl;
        }
    }
    collector.Stop();
    return 0;
}
