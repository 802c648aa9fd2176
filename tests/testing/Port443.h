// Test support: the loopback HTTPS file server (outside/collector) on 127.0.0.1:443, for tests and
// benchmarks of code that always connects to the standard HTTPS port.
//
// Only one process of the machine can listen there, so the server is started under an exclusive
// lock on kPort443Lock + ".lock" (FileLock), which every user of the port takes: these helpers,
// other test programs and scripts/run.sh (flock(1) on the same file). Start waits for the lock and
// for the port with a generous deadline. Binding 443 needs root (or CAP_NET_BIND_SERVICE): without
// it Start answers NotPermitted and says why, for the caller to skip loudly.
//
// The certificate is made for the test and trusted by the caller (the "CABundle" registry value).
// Ownership: owns the server and the lock; destruction stops the server, then lets the lock go.
// Threads: the owning thread. Programs using this link lodestar_collector and lodestar_platform.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "outside/collector/HitCollector.h"
#include "outside/collector/SelfSignedCertificate.h"
#include "platform/files/FileLock.h"

namespace Lodestar::Testing {

inline constexpr const char* kPort443Lock = "/tmp/lodestar-port443";

class HttpsFileServer443 {
public:
    enum class Outcome { Started, NotPermitted, Failed };

    HttpsFileServer443() = default;
    ~HttpsFileServer443() { Stop(); }
    HttpsFileServer443(const HttpsFileServer443&) = delete;
    HttpsFileServer443& operator=(const HttpsFileServer443&) = delete;

    // Makes a certificate in `scratch` and serves the files below `folder` on 127.0.0.1:443.
    Outcome Start(const std::filesystem::path& scratch, const std::string& folder, std::string& why,
                  std::chrono::seconds wait = std::chrono::seconds(180)) {
        certificate_ = (scratch / "server-cert.pem").string();
        const std::string key = (scratch / "server-key.pem").string();
        if (!Collector::MakeSelfSignedCertificate(certificate_, key, 2, why)) return Outcome::Failed;
        const int locked = lock_.Acquire(kPort443Lock, static_cast<int>(wait.count() * 1000));
        if (locked != 0) {
            why = "no turn on port 443 (lock " + std::string(kPort443Lock) + ".lock): " + std::strerror(locked);
            return Outcome::Failed;
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const int probe = Probe();
            if (probe == EACCES || probe == EPERM) {
                why = "binding 127.0.0.1:443 needs root or CAP_NET_BIND_SERVICE";
                return Outcome::NotPermitted;
            }
            if (probe == 0) {
                server_ = std::make_unique<Collector::CHitCollector>(
                    Collector::CollectorOptions{"127.0.0.1", 443, certificate_, key, ""});
                server_->ServeFolder(folder);
                if (server_->Start()) return Outcome::Started;
                why = server_->Error();
                server_.reset();
            } else {
                why = std::string("127.0.0.1:443: ") + std::strerror(probe);
            }
            if (std::chrono::steady_clock::now() >= deadline) return Outcome::Failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // someone else still holds it
        }
    }

    void Stop() {
        if (server_) server_->Stop();
        server_.reset();
        lock_.Release();
    }

    Collector::CHitCollector& Server() { return *server_; }
    Collector::CFileService& Files() { return *server_->Files(); }
    const std::string& Certificate() const { return certificate_; }

private:
    // 0 when a server may start on 127.0.0.1:443 now, else why not (an errno). The bind is made as
    // the server makes it (SO_REUSEPORT, so that connections of an earlier server still in TIME_WAIT
    // do not count); a server already listening there is found by connecting to it.
    static int Probe() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(443);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto* where = reinterpret_cast<const sockaddr*>(&address);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        int result = ::bind(fd, where, sizeof address) == 0 ? 0 : errno;
        ::close(fd);
        if (result != 0) return result;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno;
        result = ::connect(fd, where, sizeof address) == 0 ? EADDRINUSE : 0;
        ::close(fd);
        return result;
    }

    Files::FileLock lock_;
    std::unique_ptr<Collector::CHitCollector> server_;
    std::string certificate_;
};

}  // namespace Lodestar::Testing
