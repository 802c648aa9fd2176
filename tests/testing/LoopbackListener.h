// Test support: a TCP socket listening on 127.0.0.1 at a port the system picks, closed with the
// object. Connections wait in its backlog until Accept takes one (or forever, for a peer that
// never answers). Any thread may Accept; Shutdown (from another thread) wakes a blocked Accept.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace Lodestar::Testing {

class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 8) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, backlog) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on a loopback TCP port";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t Port() const { return port_; }
    // The next connection (the caller closes it), or -1 once shut down.
    int Accept() { return ::accept(fd_, nullptr, nullptr); }
    void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace Lodestar::Testing
