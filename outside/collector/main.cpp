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
// Exit code 0 on success, 1 on a failure (reported on standard error), 2 on a usage error.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "support/cli/CommandLineHelp.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

constexpr const char* kUsage =
    "Usage: lodestar-collector --cert FILE --key FILE [--port N] [--host ADDRESS] [--out FILE] [--serve DIR]\n"
    "  or:  lodestar-collector --make-cert FILE --key FILE [--days N]\n"
    "A loopback analytics collection endpoint over HTTPS: every POST to /collect (one hit, form pairs)\n"
    "and to /mp/collect (a GA4 batch, JSON) is recorded as one JSON line, appended to the --out file and\n"
    "printed. The second form writes a new self-signed certificate (localhost, 127.0.0.1, ::1) and its key.\n"
    "\n"
    "Options:\n"
    "  --cert FILE       the server's certificate (PEM)\n"
    "  --key FILE        the certificate's private key (PEM)\n"
    "  --port N          the port to listen on (default 8443)\n"
    "  --host ADDRESS    the address to listen on (default 127.0.0.1)\n"
    "  --out FILE        where the hits go (default collected-hits.jsonl)\n"
    "  --serve DIR       also answer GET requests with the files below DIR (ETag, Last-Modified)\n"
    "  --make-cert FILE  write a new self-signed certificate to FILE and its key to --key, then exit\n"
    "  --days N          the new certificate's lifetime in days (default 825)\n"
    "  -h, --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Exit status: 0; 1 when the certificate cannot be loaded or made, or the address cannot be bound;\n"
    "2 for a usage error.\n";

int Usage(const std::string& message = {}) { return Lodestar::Cli::UsageError("lodestar-collector", message, kUsage); }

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
        if (const auto status =
                Lodestar::Cli::AnswerHelpOrVersion(arg == "-h" ? "--help" : arg, "lodestar-collector", kUsage))
            return *status;
        if (i + 1 >= argc) return Usage(arg + " needs a value");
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
            return Usage("unknown option " + arg);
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
    std::cout << "collecting on https://" << options.host << ":" << collector.Port() << "/collect and /mp/collect into "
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
