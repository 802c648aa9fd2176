/*
 * Implements the transaction as a guarded sequence over three handles. Each step checks that its
 * prerequisite handle exists and, when opening, that its own does not; otherwise it fails with
 * ERROR_WINHTTP_INCORRECT_HANDLE_STATE. Every failure goes through Fail. Session, connection and
 * request are held separately and released by their own Close.
 */
#include "transports/HttpTransaction.h"

#include "platform/http/HttpErrors.h"
#include "platform/http/Url.h"
#include "platform/text/Utf.h"
#include "platform/window/MessageQueue.h"
#include "support/logging/Log.h"
#include "support/placeholders/CaBundleSetting.h"

namespace Zentra {

using namespace Lodestar::Http;

HttpTransaction::HttpTransaction(HttpSessionOptions options, std::shared_ptr<Mantle::RegistryAPI> registry)
    : options_(std::move(options)), registry_(std::move(registry)) {}

HttpTransaction::~HttpTransaction() {
    // Request before connection before session, so each object is released before the one it was
    // opened from.
    CloseRequest();
    CloseConnection();
    CloseSession();
}

bool HttpTransaction::Fail(DWORD error) {
    lastError_ = error;
    // Both are set, so after any failed step a caller can read the error through LastError or
    // through GetLastError.
    SetLastError(error);
    return false;
}

bool HttpTransaction::OpenSession(const std::wstring& userAgent) {
    // A session is opened at most once; CloseSession must come before another OpenSession.
    if (session_) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    // The options are copied, so the user agent and any bundle found in the registry never change
    // options_. The registry is therefore consulted again at every OpenSession unless the
    // constructor's options name a bundle.
    HttpSessionOptions options = options_;
    options.userAgent = userAgent;
    if (!options.extraCaBundle) {
        // Created on first need only when none was given at construction, and kept for later
        // sessions.
        if (!registry_) registry_ = std::make_shared<Mantle::RegistryAPI>();
        options.extraCaBundle = Mantle::ConfiguredCaBundle(*registry_);
    }
    // Copied before the options are moved into the session, so the warning below can still name
    // the path.
    const std::string bundle = options.extraCaBundle.value_or(std::string());
    session_ = HttpSession::Open(std::move(options));
    if (!session_) return Fail(GetLastError());
    // A bundle was named but the session reports no extra certificates. The session still opens
    // and returns true.
    if (!bundle.empty() && session_->ExtraCaBundle().empty()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, "HttpTransaction", "Zentra::HttpTransaction::OpenSession",
                  L"Cannot read certificates from the CA bundle %s; using the system store only",
                  Lodestar::Text::Utf8ToWide(bundle));
    }
    return true;
}

bool HttpTransaction::Connect(const std::wstring& host, std::uint16_t port) {
    // Needs an open session and no connection yet; a caller must CloseConnection before connecting
    // again.
    if (!session_ || connection_) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    connection_ = HttpConnection::Connect(session_, host, port);
    return connection_ ? true : Fail(GetLastError());
}

bool HttpTransaction::OpenRequest(const std::wstring& verb, const std::wstring& path, DWORD flags) {
    // Needs a connection and no open request; CloseRequest must come before another request on the
    // same connection.
    if (!connection_ || request_) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    request_ = HttpRequest::Open(connection_, verb, path, flags);
    return request_ ? true : Fail(GetLastError());
}

bool HttpTransaction::OpenUrl(const std::wstring& verb, const std::wstring& url) {
    const auto parts = CrackUrl(url);
    if (!parts) return Fail(ERROR_WINHTTP_INVALID_URL);
    // With no explicit port, a secure URL gets 443 and any other gets 80. A failed Connect skips
    // OpenRequest, and a failed OpenRequest leaves the connection open.
    const std::uint16_t port = parts->port != 0 ? parts->port : (parts->Secure() ? 443 : 80);
    return Connect(parts->host, port) && OpenRequest(verb, parts->path, parts->Secure() ? WINHTTP_FLAG_SECURE : 0);
}

bool HttpTransaction::AddHeaders(const std::wstring& headers) {
    if (!request_) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return request_->AddHeaders(headers) ? true : Fail(request_->LastError());
}

bool HttpTransaction::SendRequest(const std::string& body) {
    if (!request_) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return request_->Send(body) ? true : Fail(request_->LastError());
}

bool HttpTransaction::ReceiveResponse() {
    if (!request_) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return request_->ReceiveResponse() ? true : Fail(request_->LastError());
}

// With no request this returns 0 without calling Fail, so LastError keeps its previous value.
DWORD HttpTransaction::GetStatusCode() { return request_ ? request_->StatusCode() : 0; }

std::optional<std::string> HttpTransaction::QueryHeader(const std::string& name) {
    if (!request_) {
        Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return std::nullopt;
    }
    return request_->QueryHeader(name);
}

std::optional<std::uint64_t> HttpTransaction::GetContentLength() {
    if (!request_) {
        Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return std::nullopt;
    }
    return request_->ContentLength();
}

bool HttpTransaction::QueryDataAvailable(std::size_t& bytes) {
    // The count is zeroed before the checks, so a failed call reports no bytes available.
    bytes = 0;
    if (!request_) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return request_->QueryDataAvailable(bytes) ? true : Fail(request_->LastError());
}

bool HttpTransaction::ReadData(void* buffer, std::size_t size, std::size_t& read) {
    // The count is zeroed before the checks, so a failed read reports 0 bytes. The same 0 from a
    // successful call is what HttpSender::Send takes as the end of the body.
    read = 0;
    if (!request_) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return request_->ReadData(buffer, size, read) ? true : Fail(request_->LastError());
}

void HttpTransaction::CloseRequest() { request_.reset(); }

void HttpTransaction::CloseConnection() { connection_.reset(); }

void HttpTransaction::CloseSession() { session_.reset(); }

}  // namespace Zentra
