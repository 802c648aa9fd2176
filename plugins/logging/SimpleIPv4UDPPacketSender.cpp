/*
 * Sends one UDP datagram per sendBuffer call to the loopback address, on the port given at
 * construction. Each send closes the previous socket and opens a new one. On first use it resolves
 * the server address through setServerAddr and caches it in serverAddr_, marked by addressSet_,
 * before calling sendto. The socket stays open until the next send or until the destructor calls
 * closeSocket. Each failure logs one error and returns false.
 */
#include "plugins/logging/SimpleIPv4UDPPacketSender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/SocketError.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "SimpleIPv4UDPPacketSender";
constexpr const char* kServerAddress = "127.0.0.1";
// The same address as wide text, for the %s in diagnostics.
constexpr const wchar_t* kServerAddressText = L"127.0.0.1";

}  // namespace

CSimpleIPv4UDPPacketSender::CSimpleIPv4UDPPacketSender(std::uint16_t port) : port_(port) {}

CSimpleIPv4UDPPacketSender::~CSimpleIPv4UDPPacketSender() { closeSocket(); }

void CSimpleIPv4UDPPacketSender::closeSocket() {
    // -1 marks that no socket is open, so calling this twice, or before any send, does nothing.
    if (socket_ != -1) {
        ::close(socket_);
        socket_ = -1;
    }
}

bool CSimpleIPv4UDPPacketSender::setServerAddr() {
    constexpr const char* kFunction = "Zentra::Analytics::CSimpleIPv4UDPPacketSender::setServerAddr";
    in_addr address{};
    // inet_pton returns 1 on success, 0 when the text is not a dotted IPv4 address, and -1 when
    // the address family is unsupported.
    const int parsed = ::inet_pton(AF_INET, kServerAddress, &address);
    if (parsed == 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Invalid IP Address Format: %s", kServerAddressText);
        return false;
    }
    if (parsed < 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to set the server address to %s",
                  kServerAddressText);
        return false;
    }
    serverAddr_ = sockaddr_in{};
    serverAddr_.sin_family = AF_INET;
    // htons stores the port in network byte order; for example, 5000 (0x1388) goes out as the
    // bytes 0x13 0x88.
    serverAddr_.sin_port = htons(port_);
    serverAddr_.sin_addr = address;
    // Set only after a successful parse, so a failed parse is retried on the next send.
    addressSet_ = true;
    return true;
}

bool CSimpleIPv4UDPPacketSender::sendBuffer(std::string_view bytes) {
    constexpr const char* kFunction = "Zentra::Analytics::CSimpleIPv4UDPPacketSender::sendBuffer";
    // Closing first means each send uses a fresh socket and at most one socket is open at a time.
    closeSocket();
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket_ == -1) {
        const unsigned lastError = Lodestar::Net::SocketErrorFromErrno(errno);
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to send datagram, Last Error: 0x%08X", lastError);
        return false;
    }
    // When this returns false, the new socket stays open until the next send or the destructor.
    if (!addressSet_ && !setServerAddr()) return false;

    const ssize_t sent = ::sendto(socket_, bytes.data(), bytes.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&serverAddr_), sizeof(serverAddr_));
    if (sent < 0) {
        const unsigned lastError = Lodestar::Net::SocketErrorFromErrno(errno);
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Failed to send datagram, Last Error: 0x%08X", lastError);
        return false;
    }
    // For example, a 100-byte buffer with 60 bytes sent logs a warning with 100, 60 and 40, but
    // the method still returns true.
    if (static_cast<std::size_t>(sent) < bytes.size()) {
        const int length = static_cast<int>(bytes.size());
        const int sentCount = static_cast<int>(sent);
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction,
                  L"Datagram was truncated. Buffer length was %d, but only %d bytes were sent (%d bytes lost).", length,
                  sentCount, length - sentCount);
    }
    return true;
}

}  // namespace Zentra::Analytics
