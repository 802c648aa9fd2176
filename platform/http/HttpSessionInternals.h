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

    ~Impl();
    // libcurl's CURLOPT_SSL_CTX_FUNCTION: adds the extra certificates to the connection's store.
    static CURLcode AddTrust(CURL* easy, void* sslContext, void* self);
};

}  // namespace Lodestar::Http
