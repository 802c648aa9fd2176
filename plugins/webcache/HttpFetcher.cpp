/*
 * Runs one conditional HTTPS GET for a cached object and reports what it finds through an
 * IFetchHandler. OpenFetchSession builds the shared session. Connect must be called before Fetch,
 * because Fetch opens its request on the stored connection. Fetch reads the saved validators from
 * the handler, sends the request and streams a 200 body into the handler's payload calls. It then
 * writes Status and the kept headers back through the handler. Every WinHTTP failure throws
 * through Fail, which ends the fetch before Status is stored.
 */
#include "plugins/webcache/HttpFetcher.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/http/HttpErrors.h"
#include "platform/http/HttpRequest.h"
#include "platform/text/Utf.h"
#include "platform/window/MessageQueue.h"
#include "plugins/webcache/ErrorText.h"
#include "support/placeholders/CaBundleSetting.h"

namespace WCache {
namespace {

using Lodestar::Http::HttpConnection;
using Lodestar::Http::HttpRequest;
using Lodestar::Http::HttpSession;

// The response headers kept, in the order they are recorded.
constexpr std::array<std::pair<const wchar_t*, const char*>, 5> kStoredHeaders{{
    {L"Content-Encoding", "Content-Encoding"},
    {L"Content-Type", "Content-Type"},
    {L"ETag", "ETag"},
    {L"Expires", "Expires"},
    {L"Last-Modified", "Last-Modified"},
}};

// Appends the WinHTTP or system description to the step's prefix.
[[noreturn]] void Fail(const char* prefix, DWORD error) { throw std::runtime_error(prefix + DescribeError(error)); }

// A header's text: UTF-8 when it is valid UTF-8, otherwise one character per byte.
std::wstring HeaderText(const std::string& bytes) {
    if (auto text = Lodestar::Text::TryUtf8ToWide(bytes)) return std::move(*text);
    std::wstring text;
    text.reserve(bytes.size());
    for (char c : bytes) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return text;
}

std::wstring HeaderValue(HttpRequest& request, const char* name) {
    const auto value = request.QueryHeader(name);
    if (!value) {
        // A missing header is not an error. It reads as empty text.
        if (request.LastError() == ERROR_WINHTTP_HEADER_NOT_FOUND) return std::wstring();
        Fail("WinHttp: Failed to query header value - ", request.LastError());
    }
    std::wstring text = HeaderText(*value);
    for (wchar_t c : text) {
        // Every control character, tab included, makes the value throw instead of being stored.
        if (c < 0x20 || c == 0x7F) throw std::runtime_error("Buffer corruption detected in GetHttpHeaderValue()");
    }
    return text;
}

}  // namespace

std::shared_ptr<HttpSession> OpenFetchSession(const FetchSettings& settings) {
    Lodestar::Http::HttpSessionOptions options;
    options.userAgent = kUserAgent;
    options.connectTimeout = settings.connectTimeout;
    options.sendTimeout = settings.sendTimeout;
    options.receiveTimeout = settings.receiveTimeout;
    // Only TLS 1.2 and 1.3 are enabled for the session.
    options.secureProtocols =
        Lodestar::Http::WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | Lodestar::Http::WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // Without a registry, the CA bundle setting is read from its default source.
    options.extraCaBundle =
        settings.registry ? Mantle::ConfiguredCaBundle(*settings.registry) : Mantle::ConfiguredCaBundle();
    auto session = HttpSession::Open(std::move(options));
    if (!session) Fail("WinHttp: Failed to create session - ", GetLastError());
    return session;
}

HttpFetcher::HttpFetcher(std::shared_ptr<HttpSession> session) : session_(std::move(session)) {}

void HttpFetcher::Connect(const std::wstring& host) {
    connection_ = HttpConnection::Connect(session_, host, kHttpsPort);
    if (!connection_) Fail("WinHttp: Failed to connect to host - ", GetLastError());
}

void HttpFetcher::Fetch(IFetchHandler& handler, const std::wstring& path) {
    auto request = HttpRequest::Open(connection_, L"GET", path, Lodestar::Http::WINHTTP_FLAG_SECURE);
    if (!request) Fail("WinHttp: Failed to open request - ", GetLastError());

    // A saved ETag takes precedence. If-Modified-Since is sent only when no ETag is stored, so a
    // request carries at most one validator.
    if (const std::wstring etag = handler.Get(L"ETag"); !etag.empty()) {
        if (!request->AddHeaders(L"If-None-Match: " + etag))
            Fail("WinHttp: Failed to set If-None-Match request header - ", request->LastError());
    } else if (const std::wstring modified = handler.Get(L"Last-Modified"); !modified.empty()) {
        if (!request->AddHeaders(L"If-Modified-Since: " + modified))
            Fail("WinHttp: Failed to set If-Modified-Since request header - ", request->LastError());
    }

    if (!request->Send()) Fail("WinHttp: Failed to send request - ", request->LastError());
    if (!request->ReceiveResponse()) Fail("WinHttp: Failed to receive response - ", request->LastError());

    const DWORD status = request->StatusCode();
    std::array<std::wstring, kStoredHeaders.size()> values;
    // The headers are read before the body, so a failing query throws before any payload file is
    // begun.
    for (std::size_t i = 0; i < kStoredHeaders.size(); ++i) values[i] = HeaderValue(*request, kStoredHeaders[i].second);

    if (status == 200) {
        std::string buffer;
        bool begun = false;
        for (;;) {
            std::size_t available = 0;
            if (!request->QueryDataAvailable(available))
                Fail("WinHttp: Error in WinHttpQueryDataAvailable - ", request->LastError());
            if (available == 0) break;
            // The buffer only ever grows. It is reused across reads and sized to the largest chunk
            // reported so far.
            if (buffer.size() < available) buffer.resize(available);
            std::size_t read = 0;
            if (!request->ReadData(buffer.data(), available, read))
                Fail("WinHttp: Error in WinHttpReadData - ", request->LastError());
            if (read == 0) break;
            // The payload is begun lazily. A 200 with an empty body never opens a replacement, and
            // the old payload is kept.
            if (!begun) {
                handler.BeginPayload();
                begun = true;
            }
            handler.WritePayload(buffer.data(), read);
        }
        if (begun) handler.EndPayload();
    }

    // Status is recorded for every completed response, whatever the code.
    handler.Set(L"Status", std::to_wstring(status));
    // The kept headers are written only on 200 or 304, and absent ones as empty text. For example,
    // a 304 without ETag clears a stored ETag, so the next request falls back to Last-Modified.
    if (status == 200 || status == 304) {
        for (std::size_t i = 0; i < kStoredHeaders.size(); ++i) handler.Set(kStoredHeaders[i].first, values[i]);
    }
}

}  // namespace WCache
