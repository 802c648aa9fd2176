// HttpRequest: one HTTP request and its response on a connection (the role of a WinHTTP request
// handle), synchronous, driven step by step on the calling thread:
//
//   Open (verb, path, flags) → AddHeaders* → Send (body) → ReceiveResponse → StatusCode /
//   QueryHeader / ContentLength → (QueryDataAvailable | ReadData)* until ReadData reads 0 bytes.
//
// Send returns once the request and its body have gone out (or the server already answered);
// ReceiveResponse once the final response's status line and headers are in. The body is read in
// pieces as it arrives; at most about 1 MiB is held in memory, the transfer waits while the caller
// does not read. Nothing is added that the caller did not ask for: no Accept, Content-Type or
// Expect header, no content decoding (the body is the bytes on the wire). HTTP/1.1 only.
// Redirections are followed (at most 10) for GET and HEAD, never from https to http; for other verbs
// a 3xx response is handed to the caller. TLS and proxies come from the session.
//
// Time-outs (from the session options): the connect time-out plus the send time-out bound Send,
// the receive time-out bounds ReceiveResponse and each waiting QueryDataAvailable / ReadData, and
// the request time-out, when set, bounds everything from Send on. A step that runs out fails with
// ERROR_WINHTTP_TIMEOUT and ends the request.
//
// Ownership: unique; keeps its connection (and session) alive. Closing (or destroying) a request
// that is still transferring ends the transfer and drops its network connection; a request read
// to its end leaves a kept-alive connection in the session for the next request.
// Threads: one thread at a time per request; different requests may run on different threads.
// Failure: every operation returns false (or nothing) and stores an ERROR_WINHTTP_* code (see
// HttpErrors.h) in LastError() and in the thread's last error (GetLastError). A step called out of
// order fails with ERROR_WINHTTP_INCORRECT_HANDLE_STATE; after a network failure, every later step
// fails with the same code. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/ComTypes.h"
#include "platform/http/HttpConnection.h"

namespace Lodestar::Http {

// Open flags.
inline constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;  // https (else http)

class HttpRequest {
public:
    // `verb` such as L"GET" or L"POST"; `path` the absolute path with its query ("/collect?x=1").
    // Null (and ERROR_INVALID_PARAMETER) for a null connection, an empty verb or a path that does
    // not start with '/'.
    static std::unique_ptr<HttpRequest> Open(std::shared_ptr<HttpConnection> connection, std::wstring_view verb,
                                             std::wstring_view path, DWORD flags);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Adds header lines ("Name: value", several separated by CR LF) to the request; before Send only.
    // A header with an empty value ("Name:") removes that header.
    bool AddHeaders(std::wstring_view headers);
    // Sends the request with `body` as its entity (Content-Length is its size).
    bool Send(std::string_view body = {});
    // Waits for the final response's status line and headers.
    bool ReceiveResponse();

    // The response status (200, 404, ...); 0 before ReceiveResponse has succeeded.
    DWORD StatusCode() const;
    // The value of the first response header of that name (case-insensitive), without surrounding
    // blanks; nothing (ERROR_WINHTTP_HEADER_NOT_FOUND) when absent or before the response.
    std::optional<std::string> QueryHeader(std::string_view name);
    // Content-Length as a number; nothing when absent or malformed (ERROR_WINHTTP_HEADER_NOT_FOUND).
    std::optional<std::uint64_t> ContentLength();
    // The number of body bytes that can be read without waiting, after waiting for at least one
    // (0 at the end of the body).
    bool QueryDataAvailable(std::size_t& bytes);
    // Reads up to `size` bytes of the body into `buffer`; `read` is 0 at the end of the body. A body
    // that ends early (the connection dropped, fewer bytes than Content-Length) fails.
    bool ReadData(void* buffer, std::size_t size, std::size_t& read);

    DWORD LastError() const;

    struct Impl;

private:
    explicit HttpRequest(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace Lodestar::Http
