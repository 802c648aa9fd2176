// HttpFetcher: one conditional HTTPS GET of a cached web object, and the handler interface through
// which it reads the stored validators, records the answer and streams a new payload.
//
// Connect names the server (port 443, https, TLS 1.2 or newer, the peer always verified);
// Fetch(handler, path) then:
//   1. asks for the path with "If-None-Match: <ETag>" when the handler holds an ETag, otherwise
//      "If-Modified-Since: <Last-Modified>" when it holds that, otherwise unconditionally;
//   2. on a 200 answer, streams the body to the handler (BeginPayload before the first chunk,
//      WritePayload per chunk, EndPayload after the last; an empty body writes nothing);
//   3. only once all of that succeeded, records through the handler "Status" (the status code in
//      decimal) and, for a 200 or a 304, the headers "Content-Encoding", "Content-Type", "ETag",
//      "Expires" and "Last-Modified" (empty when absent).
// A failure at any step throws before anything is recorded, so a refresh that fails (a time-out, a
// body cut short, a payload that cannot be written) leaves the stored headers as they were; an
// error answer (404, 500, ...) records only its status, so the stored headers keep describing the
// payload on disk.
//
// Sessions come from OpenFetchSession: the user agent "Simple HttpFetcher/1.0", the given time-outs,
// and the extra CA bundle named by the "CABundle" registry value (support/placeholders/CaBundleSetting.h).
//
// Ownership: the fetcher keeps its session and connection alive while it lives; the handler is
// borrowed for one Fetch. Threads: one at a time. Failure: std::runtime_error whose text is a fixed
// prefix ("WinHttp: Failed to send request - ") and the description of the error (ErrorText.h), or
// "Buffer corruption detected in GetHttpHeaderValue()" for a header with a control character;
// the handler's own exceptions pass through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/HttpConnection.h"
#include "platform/http/HttpSession.h"
#include "support/placeholders/RegistryAPI.h"

namespace WCache {

inline constexpr const wchar_t* kUserAgent = L"Simple HttpFetcher/1.0";
inline constexpr std::uint16_t kHttpsPort = 443;

// What a web cache's requests are made with.
struct FetchSettings {
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds sendTimeout{30000};
    std::chrono::milliseconds receiveTimeout{30000};
    // Answers "CABundle"; null: the machine's registry.
    std::shared_ptr<Mantle::RegistryAPI> registry;
};

// A session for fetching. Throws "WinHttp: Failed to create session - ..." when it cannot be opened.
std::shared_ptr<Lodestar::Http::HttpSession> OpenFetchSession(const FetchSettings& settings);

class HttpFetcher {
public:
    // What Fetch reads and writes; implemented for one cached object.
    class IFetchHandler {
    public:
        virtual ~IFetchHandler() = default;
        virtual std::wstring Get(const std::wstring& key) = 0;
        virtual void Set(const std::wstring& key, const std::wstring& value) = 0;
        virtual void BeginPayload() = 0;
        virtual void WritePayload(const char* bytes, std::size_t size) = 0;
        virtual void EndPayload() = 0;
    };

    explicit HttpFetcher(std::shared_ptr<Lodestar::Http::HttpSession> session);

    // Throws "WinHttp: Failed to connect to host - ..." (an empty host, for one).
    void Connect(const std::wstring& host);
    void Fetch(IFetchHandler& handler, const std::wstring& path);

private:
    std::shared_ptr<Lodestar::Http::HttpSession> session_;
    std::shared_ptr<Lodestar::Http::HttpConnection> connection_;
};

}  // namespace WCache
