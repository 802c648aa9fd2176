// HttpSession: one HTTP client session, the root of connections and requests (the role of a
// WinHTTP session handle), over libcurl.
//
// A session holds what every request made through it inherits: the user agent, the time-outs and
// the trust store. TLS peers are always verified (certificate chain and host name; there is no
// switch to turn that off) against the system's CA store plus, when the caller names a PEM file in
// the options (extraCaBundle), the certificates of that file, read once when the session opens.
// Proxies come from the environment, as for every
// libcurl program: http_proxy, https_proxy / HTTPS_PROXY, all_proxy / ALL_PROXY, no_proxy /
// NO_PROXY (the role of WinHTTP's default proxy). Kept-alive connections, resolved names and TLS
// sessions are cached in the session and reused by later requests to the same scheme, host and
// port; requests are otherwise independent.
//
// Ownership: shared; every connection and request keeps its session alive.
// Threads: any. Requests of one session may run on several threads at once (the caches lock).
// Failure: Open returns null and sets the thread's last error (ERROR_NOT_ENOUGH_MEMORY,
// ERROR_WINHTTP_INTERNAL_ERROR, or ERROR_INVALID_PARAMETER for secure protocols it does not offer).
// A CA bundle that cannot be read is left out (ExtraCaBundle() is then empty, for the caller to
// report); the system store still applies. Nothing throws.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/ComTypes.h"

namespace Lodestar::Http {

// The TLS versions a session may be limited to (HttpSessionOptions::secureProtocols). SSL 3.0,
// TLS 1.0 and TLS 1.1 are broken and not offered.
inline constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 = 0x00000800;
inline constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 = 0x00002000;

struct HttpSessionOptions {
    std::wstring userAgent;
    // Name resolution and TCP/TLS connect of a request that needs a new connection.
    std::chrono::milliseconds connectTimeout{60000};
    // HttpRequest::Send: the request and its body going out (after the connect).
    std::chrono::milliseconds sendTimeout{30000};
    // HttpRequest::ReceiveResponse, and each QueryDataAvailable / ReadData that has to wait.
    std::chrono::milliseconds receiveTimeout{30000};
    // The whole request from Send to its last byte, across all the steps above; 0 means no limit.
    std::chrono::milliseconds requestTimeout{0};
    // A PEM file (POSIX path) of extra trusted certificates.
    std::optional<std::string> extraCaBundle;
    // WINHTTP_FLAG_SECURE_PROTOCOL_* bits: the TLS versions https requests may use, from the lowest
    // bit set to the highest; 0: the TLS library's defaults.
    DWORD secureProtocols = 0;
};

class HttpSession {
public:
    static std::shared_ptr<HttpSession> Open(HttpSessionOptions options);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    const HttpSessionOptions& Options() const { return options_; }
    // The extra CA bundle in use (the POSIX path), or empty (none asked for, or unreadable).
    const std::string& ExtraCaBundle() const { return caBundlePath_; }

    struct Impl;
    Impl& Internals() { return *impl_; }

private:
    HttpSession(HttpSessionOptions options, std::unique_ptr<Impl> impl, std::string caBundlePath);

    HttpSessionOptions options_;
    std::unique_ptr<Impl> impl_;
    std::string caBundlePath_;
};

}  // namespace Lodestar::Http
