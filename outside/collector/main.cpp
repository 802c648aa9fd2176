// lodestar-collector: the loopback Measurement Protocol collector.
//
//   lodestar-collector --cert FILE --key FILE [--port N] [--host ADDRESS] [--out FILE] [--serve DIR]
//   lodestar-collector --make-cert FILE --key FILE [--days N]
//
// The first form serves https://ADDRESS:N/collect (127.0.0.1 and port 8443 by default) until
// SIGINT or SIGTERM, appending one JSON line per hit to the --out file (default
// "collected-hits.jsonl") and printing each line to standard output; with --serve, GET requests
// are answered with the files below DIR (ETag, Last-Modified, conditional GET). The second form writes a new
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
    std::size_t shown = 0;
    while (g_stop == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto hits = collector.Hits();
        for (; shown < hits.size(); ++shown) {
            std::cout << Lodestar::Collector::HitToJsonLine(hits[shown]) << std::endl;
        }
    }
    collector.Stop();
    return 0;
}
