// HttpTransaction: owns one HTTP session, connection and request (platform/http) and the steps
// between them, in the calling order a synchronous client uses: open the session, connect, open a
// request, send, receive, read status, headers and body, close. Each close releases its own
// object; the destructor closes all, request first.
//
// The session is opened with the settings given at construction (time-outs; the registry that
// names the extra CA bundle) and the user agent of OpenSession; no proxy is named here, the
// environment's proxy applies (HttpSession.h). Unless the options name an extra CA bundle, the
// REG_SZ value "CABundle" of HKEY_LOCAL_MACHINE\SOFTWARE\Veltra\Trellis does (a Windows- or
// POSIX-style path of a PEM file), read at every OpenSession; a bundle that cannot be read is
// reported with a level-2 diagnostic and left out, the system store still applies.
// Ownership: shared by the sender that uses it. Threads: one at a time.
// Failure: every step returns false (or 0 / nothing) with the HTTP layer's error in LastError()
// and GetLastError(); a step whose prerequisite is missing fails with
// ERROR_WINHTTP_INCORRECT_HANDLE_STATE. Nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/HttpConnection.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpSession.h"
#include "support/placeholders/CaBundleSetting.h"
#include "support/placeholders/RegistryAPI.h"

namespace Zentra {

using Mantle::kCaBundleValue;
using Mantle::kTrustKey;

class HttpTransaction {
public:
    explicit HttpTransaction(Lodestar::Http::HttpSessionOptions options = {},
                             std::shared_ptr<Mantle::RegistryAPI> registry = nullptr);
    virtual ~HttpTransaction();

    virtual bool OpenSession(const std::wstring& userAgent);
    virtual bool Connect(const std::wstring& host, std::uint16_t port);
    virtual bool OpenRequest(const std::wstring& verb, const std::wstring& path, DWORD flags);
    // Splits `url` and connects and opens a request for it (secure for https).
    virtual bool OpenUrl(const std::wstring& verb, const std::wstring& url);
    virtual bool AddHeaders(const std::wstring& headers);
    virtual bool SendRequest(const std::string& body);
    virtual bool ReceiveResponse();
    // The status code; 0 when there is no response.
    virtual DWORD GetStatusCode();
    virtual std::optional<std::string> QueryHeader(const std::string& name);
    virtual std::optional<std::uint64_t> GetContentLength();
    virtual bool QueryDataAvailable(std::size_t& bytes);
    virtual bool ReadData(void* buffer, std::size_t size, std::size_t& read);

    virtual void CloseRequest();
    virtual void CloseConnection();
    virtual void CloseSession();

    DWORD LastError() const { return lastError_; }

private:
    bool Fail(DWORD error);

    Lodestar::Http::HttpSessionOptions options_;
    std::shared_ptr<Mantle::RegistryAPI> registry_;
    std::shared_ptr<Lodestar::Http::HttpSession> session_;
    std::shared_ptr<Lodestar::Http::HttpConnection> connection_;
    std::unique_ptr<Lodestar::Http::HttpRequest> request_;
    DWORD lastError_ = 0;
};

}  // namespace Zentra
