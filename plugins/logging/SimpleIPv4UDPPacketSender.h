// CSimpleIPv4UDPPacketSender: sends one UDP datagram per buffer to the local syslog receiver,
// 127.0.0.1, port 514 unless the owner chooses another port (tests bind their own receiver).
//
// Ownership: owned by its CSysLogger. A new socket is opened for every datagram; the last one stays
// open until the next send or destruction. The server address is fixed for the object's life.
// Threads: one caller at a time (the script host thread); no locks.
// Failure: sendBuffer and setServerAddr return false and write a level-4 diagnostic; a datagram the
// system shortened is a level-2 diagnostic and still true. Delivery is best effort. Nothing throws.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

namespace Zentra::Analytics {

class CSimpleIPv4UDPPacketSender {
public:
    static constexpr std::uint16_t kSyslogPort = 514;

    explicit CSimpleIPv4UDPPacketSender(std::uint16_t port = kSyslogPort);
    ~CSimpleIPv4UDPPacketSender();
    CSimpleIPv4UDPPacketSender(const CSimpleIPv4UDPPacketSender&) = delete;
    CSimpleIPv4UDPPacketSender& operator=(const CSimpleIPv4UDPPacketSender&) = delete;

    // Sends `bytes` as one datagram on a fresh socket; true when it left (possibly shortened).
    bool sendBuffer(std::string_view bytes);
    // Sets the server address from "127.0.0.1" and the port; false when the text does not parse.
    bool setServerAddr();

private:
    void closeSocket();

    std::uint16_t port_;
    sockaddr_in serverAddr_{};
    bool addressSet_ = false;
    int socket_ = -1;
};

}  // namespace Zentra::Analytics
