// HttpConnection: the target server of requests, a host name and a port within a session (the
// role of a WinHTTP connection handle). Making one does no network work; the network connection
// is made (or a kept-alive one reused) by the first request that needs it.
//
// Ownership: shared; keeps its session alive, and every request keeps its connection alive.
// Threads: any; it is immutable. Failure: Connect returns null and sets the thread's last error
// (ERROR_INVALID_PARAMETER for a null session or an empty host). Nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/HttpSession.h"

namespace Lodestar::Http {

class HttpConnection {
public:
    // `port` 0 means the scheme's default, chosen when a request is opened (443 or 80).
    static std::shared_ptr<HttpConnection> Connect(std::shared_ptr<HttpSession> session, std::wstring host,
                                                   std::uint16_t port);

    const std::shared_ptr<HttpSession>& Session() const { return session_; }
    const std::wstring& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }

    HttpConnection(std::shared_ptr<HttpSession> session, std::wstring host, std::uint16_t port);

private:
    std::shared_ptr<HttpSession> session_;
    std::wstring host_;
    std::uint16_t port_;
};

}  // namespace Lodestar::Http
