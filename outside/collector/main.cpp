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
// to /collect and /mp/collect meet an outage from the start: "refuse" (nothing listens), "500" or another status,
// "slow" (503 after --fault-delay milliseconds, 2000 by default), "cut" (a 200 whose body breaks
// off) or "tls" (handshakes fail); it lasts --fault-for seconds (default: the whole run), and no
// hit is recorded while it lasts. The second form writes a new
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
    "                          [--fault KIND [--fault-for SECONDS] [--fault-delay MS]]\n"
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
    "  --fault KIND      posts to /collect and /mp/collect meet an outage from the start: refuse (nothing\n"
    "                    listens), a status such as 500, slow (503 after --fault-delay), cut (a 200 whose\n"
    "                    body breaks off) or tls (handshakes fail); no hit is recorded while it lasts\n"
    "  --fault-for S     the fault ends after S seconds (default: it lasts the whole run)\n"
    "  --fault-delay MS  how long a slow answer waits (default 2000)\n"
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
    Lodestar::Collector::CollectFault fault;
    std::string faultText;
    double faultFor = -1;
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
            if (options.port <= 0 || options.port > 65535) return Usage("--port needs a number from 1 to 65535");
        } else if (arg == "--host") {
            options.host = value;
        } else if (arg == "--out") {
            options.outputFile = value;
        } else if (arg == "--serve") {
            serveFolder = value;
        } else if (arg == "--fault") {
            if (!Lodestar::Collector::ParseCollectFault(value, fault)) return Usage("unknown fault " + value);
            faultText = value;
        } else if (arg == "--fault-for") {
            char* end = nullptr;
            faultFor = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(faultFor >= 0)) return Usage("--fault-for needs seconds");
        } else if (arg == "--fault-delay") {
            const int delay = std::atoi(value.c_str());
            if (delay <= 0) return Usage("--fault-delay needs milliseconds");
            fault.delay = std::chrono::milliseconds(delay);
        } else if (arg == "--make-cert") {
            makeCertificate = value;
        } else if (arg == "--days") {
            days = std::atoi(value.c_str());
            if (days <= 0) return Usage("--days needs a positive number");
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (!makeCertificate.empty()) {
        if (options.keyFile.empty()) return Usage("--make-cert needs --key");
        std::string error;
        if (!Lodestar::Collector::MakeSelfSignedCertificate(makeCertificate, options.keyFile, days, error)) {
            std::cerr << "lodestar-collector: " << error << "\n";
            return 1;
        }
        std::cout << "certificate " << makeCertificate << ", key " << options.keyFile << "\n";
        return 0;
    }
    if (options.certificateFile.empty() || options.keyFile.empty()) return Usage("--cert and --key are needed");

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
    std::cout << "collecting on https://" << options.host << ":" << collector.Port() << "/collect and /mp/collect into "
              << options.outputFile << std::endl;
    if (!serveFolder.empty()) {
        std::cout << "serving the files of " << serveFolder << " on https://" << options.host << ":" << collector.Port()
                  << "/" << std::endl;
    }
    bool faultOn = fault.kind != Lodestar::Collector::CollectFault::Kind::None;
    if (faultOn) std::cout << "posts to /collect and /mp/collect meet the fault " << faultText << std::endl;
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
