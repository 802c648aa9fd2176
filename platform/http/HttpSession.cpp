/*
 * Opens an HTTP session over libcurl. It checks the requested TLS versions, loads libcurl, and
 * builds a share handle through which the session's transfers reuse connections, resolved names
 * and TLS sessions, each kind guarded by its own mutex in Impl. Extra trusted certificates are
 * read once from a PEM file, and AddTrust, as the TLS context callback, adds them to a
 * connection's store. Requests borrow an easy/multi handle pair with TakeHandles and return it
 * with GiveBack, which resets the pair and pools it. The Impl destructor frees the pooled pairs
 * before the share.
 */
#include "platform/http/HttpSession.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <mutex>

#include "platform/http/CurlLibrary.h"
#include "platform/http/HttpErrors.h"
#include "platform/http/HttpSessionInternals.h"
#include "platform/window/MessageQueue.h"

namespace Lodestar::Http {
namespace {

// libcurl passes the kind of shared data; each kind has its own mutex, so DNS lookups and
// connection-cache use do not wait on each other. The shared or exclusive access argument is
// ignored, so every lock is exclusive.
void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpSession::Impl*>(user)->locks[data].lock();
}

void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<HttpSession::Impl*>(user)->locks[data].unlock(); }

// Every certificate of a PEM file; false when the file cannot be read or holds none.
bool ReadCertificates(const std::string& path, std::vector<X509Ptr>& out) {
    // The deleter closes the file on every return path.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    for (;;) {
        // A null result at end of file or at a malformed block stops the loop, and the
        // certificates read before it are kept.
        X509Ptr certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        out.push_back(std::move(certificate));
    }
    // This keeps the error queued by the last read from being seen later by other OpenSSL error
    // checks on this thread.
    ERR_clear_error();  // the read that ended the loop
    return !out.empty();
}

}  // namespace

HttpSession::Impl::~Impl() {
    for (const Handles& handles : idle) {
        Curl().easy_cleanup(handles.easy);
        Curl().multi_cleanup(handles.multi);
    }
    if (share != nullptr) Curl().share_cleanup(share);
}

// Pops the most recently returned pair under idleMutex and releases the lock before making new
// handles. Either init may return null, so callers must check each member.
HttpSession::Impl::Handles HttpSession::Impl::TakeHandles() {
    {
        std::lock_guard lock(idleMutex);
        if (!idle.empty()) {
            const Handles handles = idle.back();
            idle.pop_back();
            return handles;
        }
    }
    return Handles{Curl().easy_init(), Curl().multi_init()};
}

void HttpSession::Impl::GiveBack(Handles handles) {
    // Only complete pairs are pooled. A pair with a null member is freed piece by piece below.
    if (handles.easy != nullptr && handles.multi != nullptr) {
        Curl().easy_reset(handles.easy);  // keeps the share, and with it the kept-alive connections
        try {
            std::lock_guard lock(idleMutex);
            // With four pairs already idle, a fifth returned pair is freed. A throwing push_back
            // also falls through to the frees.
            if (idle.size() < kMaxIdleHandles) {
                idle.push_back(handles);
                return;
            }
        } catch (...) {  // out of memory: freed below
        }
    }
    if (handles.easy != nullptr) Curl().easy_cleanup(handles.easy);
    if (handles.multi != nullptr) Curl().multi_cleanup(handles.multi);
}

CURLcode HttpSession::Impl::AddTrust(CURL*, void* sslContext, void* self) {
    auto* impl = static_cast<Impl*>(self);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    // Returning an error here makes libcurl fail the TLS connection.
    if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
    for (const X509Ptr& certificate : impl->extraCertificates) {
        X509_STORE_add_cert(store, certificate.get());  // a certificate already there is fine
    }
    // Adding a duplicate certificate queues an error that is not a failure; it is cleared here.
    ERR_clear_error();
    return CURLE_OK;
}

HttpSession::HttpSession(HttpSessionOptions options, std::unique_ptr<Impl> impl, std::string caBundlePath)
    : options_(std::move(options)), impl_(std::move(impl)), caBundlePath_(std::move(caBundlePath)) {}

HttpSession::~HttpSession() = default;

std::shared_ptr<HttpSession> HttpSession::Open(HttpSessionOptions options) {
    constexpr DWORD kOffered = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // Only the TLS 1.2 and 1.3 bits pass, so 0x800|0x2000 and 0 are accepted, while any other bit,
    // such as 0x200, is refused.
    if ((options.secureProtocols & ~kOffered) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Catches allocation failures from make_unique, the string copies and certificate vector
    // growth.
    try {
        if (LoadCurl() == nullptr) {  // loads libcurl and runs its global initialisation, once
            SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
            return nullptr;
        }
        auto impl = std::make_unique<Impl>();
        impl->share = Curl().share_init();
        // Returning here destroys impl, whose destructor skips the null share.
        if (impl->share == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        Curl().share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Lock);
        Curl().share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Unlock);
        // The pointer stays valid after impl moves into the session, because moving a unique_ptr
        // keeps the object's address.
        Curl().share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
        Curl().share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        Curl().share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        Curl().share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

        std::string bundle = options.extraCaBundle.value_or(std::string());
        // With an unreadable bundle, or one holding no certificate, the path is cleared so
        // ExtraCaBundle() reports empty, and the session still opens.
        if (!bundle.empty() && !ReadCertificates(bundle, impl->extraCertificates)) bundle.clear();
        // The constructor is private, so make_shared cannot reach it.
        return std::shared_ptr<HttpSession>(new HttpSession(std::move(options), std::move(impl), std::move(bundle)));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

}  // namespace Lodestar::Http
