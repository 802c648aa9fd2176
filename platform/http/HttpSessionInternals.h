// What requests need of their session's libcurl state; private to platform/http.
//
// Ownership: owned by the HttpSession. Threads: the share handle locks through `locks`; the extra
// certificates are read-only after the session opened.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/http/HttpSession.h"

namespace Lodestar::Http {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct HttpSession::Impl {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::vector<X509Ptr> extraCertificates;

    // Transfer handles that finished requests gave back, reset, for the next requests: making an
    // easy and a multi handle (with its wake-up socket pair) for every request costs more than the
    // request itself on a kept-alive loopback connection.
    struct Handles {
        CURL* easy = nullptr;
        CURLM* multi = nullptr;
    };
    static constexpr std::size_t kMaxIdleHandles = 4;
    std::mutex idleMutex;
    std::vector<Handles> idle;
    // A pair of handles: an idle one, or new ones (null members when out of memory).
    Handles TakeHandles();
    // Resets `handles` and keeps them for later requests (or frees them past kMaxIdleHandles).
    void GiveBack(Handles handles);

    ~Impl();
    // libcurl's CURLOPT_SSL_CTX_FUNCTION: adds the extra certificates to the connection's store.
    static CURLcode AddTrust(CURL* easy, void* sslContext, void* self);
};

}  // namespace Lodestar::Http
