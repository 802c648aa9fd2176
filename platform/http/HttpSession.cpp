#include "platform/http/HttpSession.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <mutex>

#include "platform/files/FilePath.h"
#include "platform/http/HttpErrors.h"
#include "platform/http/HttpSessionInternals.h"
#include "platform/text/Utf.h"
#include "platform/window/MessageQueue.h"
#include "support/logging/Log.h"

namespace Lodestar::Http {
namespace {

constexpr const char* kFile = "HttpSession";

bool GlobalInit() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpSession::Impl*>(user)->locks[data].lock();
}

void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<HttpSession::Impl*>(user)->locks[data].unlock(); }

// Every certificate of a PEM file; false when the file cannot be read or holds none.
bool ReadCertificates(const std::string& path, std::vector<X509*>& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    while (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) out.push_back(certificate);
    std::fclose(file);
    ERR_clear_error();  // the read that ended the loop
    return !out.empty();
}

}  // namespace

HttpSession::Impl::~Impl() {
    if (share != nullptr) curl_share_cleanup(share);
    for (X509* certificate : extraCertificates) X509_free(certificate);
}

CURLcode HttpSession::Impl::AddTrust(CURL*, void* sslContext, void* self) {
    auto* impl = static_cast<Impl*>(self);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
    for (X509* certificate : impl->extraCertificates) {
        X509_STORE_add_cert(store, certificate);  // a certificate already there is fine
    }
    ERR_clear_error();
    return CURLE_OK;
}

HttpSession::HttpSession(HttpSessionOptions options, std::unique_ptr<Impl> impl, std::string caBundlePath)
    : options_(std::move(options)), impl_(std::move(impl)), caBundlePath_(std::move(caBundlePath)) {}

HttpSession::~HttpSession() = default;

std::shared_ptr<HttpSession> HttpSession::Open(HttpSessionOptions options,
                                               std::shared_ptr<Mantle::RegistryAPI> registry) {
    constexpr DWORD kOffered = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if ((options.secureProtocols & ~kOffered) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        if (!GlobalInit()) {
            SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
            return nullptr;
        }
        auto impl = std::make_unique<Impl>();
        impl->share = curl_share_init();
        if (impl->share == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Lock);
        curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Unlock);
        curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

        std::string bundle;
        if (options.extraCaBundle) {
            bundle = *options.extraCaBundle;
        } else {
            if (!registry) registry = std::make_shared<Mantle::RegistryAPI>();
            std::wstring value;
            if (registry->GetLocalMachineString(kTrustKey, kCaBundleValue, value) == 0 && !value.empty()) {
                bundle = Files::ToPosixPath(value);
            }
        }
        if (!bundle.empty() && !ReadCertificates(bundle, impl->extraCertificates)) {
            LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Lodestar::Http::HttpSession::Open",
                      L"Cannot read certificates from the CA bundle %s; using the system store only",
                      Text::Utf8ToWide(bundle).c_str());
            bundle.clear();
        }
        return std::shared_ptr<HttpSession>(new HttpSession(std::move(options), std::move(impl), std::move(bundle)));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

}  // namespace Lodestar::Http
