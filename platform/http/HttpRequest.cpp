/*
 * Runs a WinHTTP-style request on libcurl's easy and multi interfaces, driven synchronously on the
 * caller's thread. Open builds the URL and borrows an easy/multi handle pair from the session.
 * AddHeaders collects header lines, and Send configures and attaches the easy handle and drives
 * the transfer until the body is out. ReceiveResponse drives it until the final status and headers
 * arrive, and QueryDataAvailable and ReadData drain body bytes held by the write callback, which
 * pauses libcurl when a megabyte is waiting. The stage field enforces that order, and each failure
 * is stored and set as the thread's last error.
 */
#include "platform/http/HttpRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/CurlLibrary.h"
#include "platform/http/HttpErrors.h"
#include "platform/http/HttpSessionInternals.h"
#include "platform/text/Utf.h"
#include "platform/window/MessageQueue.h"

namespace Lodestar::Http {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held for the reader before the transfer waits.
constexpr std::size_t kMaxBuffered = 1 << 20;
// Redirects are followed only for HEAD and a bodiless GET (see Configure), at most this many hops
// before CURLE_TOO_MANY_REDIRECTS.
constexpr long kMaxRedirects = 10;

// Maps libcurl results to the WinHTTP numbers callers expect; any code not listed becomes
// ERROR_WINHTTP_INTERNAL_ERROR.
DWORD ErrorFromCurl(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_WINHTTP_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return ERROR_WINHTTP_INVALID_URL;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    // Nothing received, a failed send or receive, or a body cut short are all reported as a broken
    // connection.
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return ERROR_WINHTTP_CONNECTION_ERROR;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

// ASCII case folding through tolower on unsigned bytes: "Content-Length" equals "content-length",
// and strings of different lengths never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Leading blanks are spaces and tabs only; trailing ones also include CR and LF, so a header line
// still carrying its line ending comes out bare.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Bytes a request line must not carry as they are.
std::string EscapePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Controls, space, DEL and each byte of a multi-byte UTF-8 sequence become %XX with
        // uppercase hex, so "/a b" gives "/a%20b"; '%', '?' and '#' pass through unchanged.
        if (byte <= 0x20 || byte >= 0x7F) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

struct HttpRequest::Impl {
    // Opened until Send succeeds, Sending while the request goes out, Sent after it, Received once
    // the final headers are in. Failed is entered by a failure after Opened, and no method leaves
    // it.
    enum class Stage { Opened, Sending, Sent, Received, Failed };

    std::shared_ptr<HttpConnection> connection;
    std::string verb;
    std::string url;
    bool secure = false;
    std::vector<std::string> headerLines;

    // Borrowed from the session in Open; the destructor hands them back or destroys them.
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // True while easy is added to multi; Detach clears it.
    bool attached = false;
    curl_slist* headers = nullptr;
    Stage stage = Stage::Opened;
    // Set in Send from the session's request timeout; every later step's deadline is capped by it.
    Clock::time_point requestDeadline = Clock::time_point::max();

    std::string body;
    // Set by OnPrereq once libcurl is about to send the request on a ready connection.
    bool requestStarted = false;

    bool followRedirects = false;
    // Set by the end of a final header block or by the first body bytes.
    bool headersDone = false;
    // Whether the current header block has a Location header; with followRedirects it marks a 3xx
    // block that libcurl will follow.
    bool locationSeen = false;
    long status = 0;
    std::vector<std::pair<std::string, std::string>> responseHeaders;

    // Unread body bytes start at data[dataOffset]; OnBody empties the string once everything has
    // been read.
    std::string data;
    std::size_t dataOffset = 0;
    // Set when OnBody refused a chunk; cleared when QueryDataAvailable resumes the transfer.
    bool paused = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    DWORD lastError = ERROR_SUCCESS;

    // The handles go back to the session for reuse only when the request has a connection and the
    // transfer is not paused; otherwise both are destroyed.
    ~Impl() {
        Detach();
        if (connection && !paused) {
            connection->Session()->Internals().GiveBack({easy, multi});
        } else {
            if (easy != nullptr) Curl().easy_cleanup(easy);
            if (multi != nullptr) Curl().multi_cleanup(multi);
        }
        if (headers != nullptr) Curl().slist_free_all(headers);
    }

    std::size_t Buffered() const { return data.size() - dataOffset; }

    // Ends the request's part in the transfer; an unfinished transfer loses its connection.
    void Detach() {
        if (attached) {
            Curl().multi_remove_handle(multi, easy);
            attached = false;
        }
    }

    // Before Send, a failure leaves the stage at Opened, so AddHeaders or Send can be called
    // again; from Sending on it detaches the transfer and enters Failed. It always returns false,
    // so callers can return its result.
    bool Fail(DWORD error) {
        lastError = error;
        SetLastError(error);
        if (stage != Stage::Opened) {
            Detach();
            stage = Stage::Failed;
        }
        return false;
    }

    bool Succeed() {
        SetLastError(ERROR_SUCCESS);
        return true;
    }

    // In Failed, the error that caused the failure is repeated, so a caller still sees the
    // original cause; in any other stage the state error is reported.
    bool WrongState() {
        const DWORD error = stage == Stage::Failed ? lastError : ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
        lastError = error;
        SetLastError(error);
        return false;
    }

    // A step of 0 means no step limit, and the earlier of now+step and the request deadline wins:
    // a 30 s step with the request deadline 10 s away ends in 10 s.
    Clock::time_point Deadline(std::chrono::milliseconds step) const {
        const auto now = Clock::now();
        const auto stepDeadline = step.count() > 0 ? now + step : Clock::time_point::max();
        return std::min(stepDeadline, requestDeadline);
    }

    // Runs the transfer until `ready` holds or it has finished; false (with the error stored) on
    // a failed transfer or when the deadline passes first.
    bool Drive(const std::function<bool()>& ready, Clock::time_point deadline) {
        for (;;) {
            if (ready()) return true;
            // A transfer that ended successfully satisfies the wait even if ready() never held, so
            // callers check their condition again afterwards (ReceiveResponse does).
            if (finished) return result == CURLE_OK ? true : Fail(ErrorFromCurl(result));
            int running = 0;
            if (Curl().multi_perform(multi, &running) != CURLM_OK) return Fail(ERROR_WINHTTP_INTERNAL_ERROR);
            int left = 0;
            // Drains every queued message; only the DONE message for this request's own easy
            // handle is recorded.
            while (CURLMsg* message = Curl().multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    finished = true;
                    result = message->data.result;
                }
            }
            if (ready()) return true;
            // A transfer that finished in this round goes back to the top, so its result is
            // reported before any waiting.
            if (finished) continue;
            const auto now = Clock::now();
            if (now >= deadline) return Fail(ERROR_WINHTTP_TIMEOUT);
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // Each poll waits at most one second, so the deadline is checked again often, and at
            // least 1 ms, so a remainder under a millisecond does not poll with a zero wait.
            const int wait = static_cast<int>(std::clamp<long long>(remaining, 1, 1000));
            if (Curl().multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK)
                return Fail(ERROR_WINHTTP_INTERNAL_ERROR);
        }
    }

    // libcurl calls this when the connection is ready and the request is about to be sent; it only
    // records that sending has begun.
    static int OnPrereq(void* self, char*, char*, int, int) {
        static_cast<Impl*>(self)->requestStarted = true;
        return CURL_PREREQFUNC_OK;
    }

    // True once the whole body has gone out (counted by libcurl as it sends it).
    bool BodySent() const {
        curl_off_t uploaded = 0;
        // With an empty body this holds as soon as libcurl can report the count, since 0 >= 0.
        return Curl().easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
               static_cast<std::size_t>(uploaded) >= body.size();
    }

    static std::size_t OnHeader(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t length = size * count;
        std::string_view line(buffer, length);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        // A status line starts a new header block: headers, Location flag and status of an interim
        // or redirected response are dropped.
        if (line.starts_with("HTTP/")) {
            self->responseHeaders.clear();
            self->locationSeen = false;
            self->status = 0;
            const auto blank = line.find(' ');
            if (blank != std::string_view::npos) {
                long code = 0;
                // Digits after the first space are read until a non-digit appears or the value
                // passes 999: "HTTP/1.1 204 No Content" gives 204.
                for (std::size_t i = blank + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]));
                     ++i) {
                    code = code * 10 + (line[i] - '0');
                    if (code > 999) break;
                }
                self->status = code;
            }
        } else if (line.empty()) {
            const bool interim = self->status >= 100 && self->status < 200;
            const bool redirected =
                self->followRedirects && self->status >= 300 && self->status < 400 && self->locationSeen;
            if (!interim && !redirected) self->headersDone = true;
        } else {
            const auto colon = line.find(':');
            // Lines without a colon are dropped; names and values are trimmed and kept in arrival
            // order, duplicates included.
            if (colon != std::string_view::npos) {
                std::string name(Trim(line.substr(0, colon)));
                if (EqualsNoCase(name, "location")) self->locationSeen = true;
                self->responseHeaders.emplace_back(std::move(name), std::string(Trim(line.substr(colon + 1))));
            }
        }
        // Returning the full length tells libcurl the header was consumed; any other value aborts
        // the transfer.
        return length;
    }

    static std::size_t OnBody(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t length = size * count;
        // Body bytes also mean the headers are complete, even if no blank line set headersDone.
        self->headersDone = true;
        // With 1 MiB or more unread, the chunk is refused with CURL_WRITEFUNC_PAUSE; libcurl keeps
        // it and delivers it again after the resume in QueryDataAvailable. The check comes before
        // appending, so the buffer can hold 1 MiB plus one chunk.
        if (self->Buffered() >= kMaxBuffered) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // When everything has been read, the buffer restarts empty, so it does not grow with the
        // whole body.
        if (self->dataOffset == self->data.size()) {
            self->data.clear();
            self->dataOffset = 0;
        }
        self->data.append(buffer, length);
        return length;
    }

    bool Configure() {
        const HttpSessionOptions& options = connection->Session()->Options();
        HttpSession::Impl& session = connection->Session()->Internals();
        bool ok = true;
        // Each setopt runs only while all earlier ones succeeded, and ok keeps the outcome for the
        // return value.
        auto set = [&](CURLoption option, auto value) {
            ok = ok && Curl().easy_setopt(easy, option, value) == CURLE_OK;
        };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_SHARE, session.share);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_PROTOCOLS_STR, secure ? "https" : "http");
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // secureProtocols becomes a TLS version range: the minimum is 1.2 when TLS 1.2 is allowed,
        // else 1.3, and the maximum is 1.3 when TLS 1.3 is allowed, else 1.2; both flags give 1.2
        // to 1.3.
        if (options.secureProtocols != 0) {
            const long lowest = (options.secureProtocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2) != 0
                                    ? CURL_SSLVERSION_TLSv1_2
                                    : CURL_SSLVERSION_TLSv1_3;
            const long highest = (options.secureProtocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) != 0
                                     ? CURL_SSLVERSION_MAX_TLSv1_3
                                     : CURL_SSLVERSION_MAX_TLSv1_2;
            set(CURLOPT_SSLVERSION, lowest | highest);
        }
        // Extra trusted certificates are added through the TLS context callback, which receives
        // the session's internals as its data.
        if (!session.extraCertificates.empty()) {
            set(CURLOPT_SSL_CTX_FUNCTION, &HttpSession::Impl::AddTrust);
            set(CURLOPT_SSL_CTX_DATA, &session);
        }
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (options.connectTimeout.count() > 0) {
            set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
        }
        if (!options.userAgent.empty()) {
            userAgent = Text::WideToUtf8(options.userAgent);
            set(CURLOPT_USERAGENT, userAgent.c_str());
        }
        set(CURLOPT_PREREQFUNCTION, &Impl::OnPrereq);
        set(CURLOPT_PREREQDATA, this);
        set(CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Impl::OnBody);
        set(CURLOPT_WRITEDATA, this);

        // HEAD asks for no body, a GET without a body is a plain GET, and any other request is
        // sent as POST with its body, under its own verb through CUSTOMREQUEST unless it is POST.
        const bool head = verb == "HEAD";
        const bool get = verb == "GET" && body.empty();
        if (head) {
            set(CURLOPT_NOBODY, 1L);
        } else if (get) {
            set(CURLOPT_HTTPGET, 1L);
        } else {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            // From memory rather than through a read callback: a small body then leaves in the
            // same write as the request's headers.
            set(CURLOPT_POSTFIELDS, body.data());
            if (verb != "POST") set(CURLOPT_CUSTOMREQUEST, verb.c_str());
        }
        // Only HEAD and a bodiless GET follow redirects; a secure request may be redirected to
        // https only, a plain one to http or https.
        followRedirects = head || get;
        if (followRedirects) {
            set(CURLOPT_FOLLOWLOCATION, 1L);
            set(CURLOPT_MAXREDIRS, kMaxRedirects);
            set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        }

        // Only what the caller asked for: curl's own Accept, Expect and Content-Type go.
        auto given = [&](std::string_view name) {
            return std::any_of(headerLines.begin(), headerLines.end(), [&](const std::string& line) {
                return line.size() > name.size() && line[name.size()] == ':' &&
                       EqualsNoCase(std::string_view(line).substr(0, name.size()), name);
            });
        };
        std::vector<std::string> lines = headerLines;
        // A name with an empty value, such as "Accept:", makes libcurl send no such header at all.
        if (!given("Accept")) lines.emplace_back("Accept:");
        if (!given("Expect")) lines.emplace_back("Expect:");
        if (!head && !get && !given("Content-Type")) lines.emplace_back("Content-Type:");
        for (const std::string& line : lines) {
            curl_slist* next = Curl().slist_append(headers, line.c_str());
            // On a failed append, headers keeps the list built so far, and the destructor frees
            // it.
            if (next == nullptr) return false;
            headers = next;
        }
        set(CURLOPT_HTTPHEADER, headers);
        return ok;
    }

    std::string userAgent;
};

HttpRequest::HttpRequest(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpRequest::~HttpRequest() = default;

std::unique_ptr<HttpRequest> HttpRequest::Open(std::shared_ptr<HttpConnection> connection, std::wstring_view verb,
                                               std::wstring_view path, DWORD flags) {
    // The path must start with '/'; a null connection or an empty verb or path is rejected before
    // anything is allocated.
    if (!connection || verb.empty() || path.empty() || path.front() != L'/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto impl = std::make_unique<Impl>();
        impl->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
        impl->verb = Text::WideToUtf8(verb);
        // Verb bytes must be visible ASCII: space, controls, DEL and any non-ASCII byte are
        // refused.
        for (char c : impl->verb) {
            if (c <= ' ' || c >= 0x7F) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
        }
        std::string host = Text::WideToUtf8(connection->Host());
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        const std::uint16_t port = connection->Port() != 0 ? connection->Port() : (impl->secure ? 443 : 80);
        impl->url = (impl->secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
                    EscapePath(Text::WideToUtf8(path));
        impl->connection = std::move(connection);
        // The handle pair is taken from the session now and held until the request is destroyed.
        const HttpSession::Impl::Handles handles = impl->connection->Session()->Internals().TakeHandles();
        impl->easy = handles.easy;
        impl->multi = handles.multi;
        if (impl->easy == nullptr || impl->multi == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        SetLastError(ERROR_SUCCESS);
        return std::unique_ptr<HttpRequest>(new HttpRequest(std::move(impl)));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Splits the text at LF, trims each line and skips empty ones. A line needs a colon after at least
// one character and no CR inside: "A: 1\r\nB: 2" gives two lines, while lines before a refused one
// stay added.
bool HttpRequest::AddHeaders(std::wstring_view headers) {
    Impl& self = *impl_;
    if (self.stage != Impl::Stage::Opened) return self.WrongState();
    try {
        const std::string text = Text::WideToUtf8(headers);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view line = Trim(std::string_view(text).substr(start, end - start));
            if (!line.empty()) {
                const auto colon = line.find(':');
                if (colon == 0 || colon == std::string_view::npos || line.find('\r') != std::string_view::npos) {
                    return self.Fail(ERROR_INVALID_PARAMETER);
                }
                self.headerLines.emplace_back(line);
            }
            start = end + 1;
        }
        return self.Succeed();
    } catch (...) {
        return self.Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool HttpRequest::Send(std::string_view body) {
    Impl& self = *impl_;
    if (self.stage != Impl::Stage::Opened) return self.WrongState();
    try {
        // The body is copied into the request because libcurl reads it from memory (POSTFIELDS)
        // during the later Drive calls.
        self.body.assign(body);
        if (!self.Configure()) return self.Fail(ERROR_WINHTTP_INTERNAL_ERROR);
    } catch (...) {
        return self.Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (Curl().multi_add_handle(self.multi, self.easy) != CURLM_OK) return self.Fail(ERROR_WINHTTP_INTERNAL_ERROR);
    self.attached = true;
    self.stage = Impl::Stage::Sending;
    const HttpSessionOptions& options = self.connection->Session()->Options();
    // The request timeout starts counting here and bounds each later step as well.
    if (options.requestTimeout.count() > 0) self.requestDeadline = Clock::now() + options.requestTimeout;
    // The send step may take the connect timeout plus the send timeout and is unlimited unless
    // both are set: 5 s and 10 s give 15 s.
    const auto step = options.connectTimeout.count() > 0 && options.sendTimeout.count() > 0
                          ? options.connectTimeout + options.sendTimeout
                          : std::chrono::milliseconds(0);
    const bool sent =
        self.Drive([&] { return (self.requestStarted && self.BodySent()) || self.headersDone; }, self.Deadline(step));
    if (!sent) return false;
    self.stage = Impl::Stage::Sent;
    return self.Succeed();
}

bool HttpRequest::ReceiveResponse() {
    Impl& self = *impl_;
    if (self.stage != Impl::Stage::Sent) return self.WrongState();
    const auto& options = self.connection->Session()->Options();
    if (!self.Drive([&] { return self.headersDone; }, self.Deadline(options.receiveTimeout))) return false;
    // Drive also returns true when the transfer ended cleanly; without a complete header block and
    // a parsed status that is an invalid response.
    if (!self.headersDone || self.status == 0) return self.Fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    self.stage = Impl::Stage::Received;
    return self.Succeed();
}

DWORD HttpRequest::StatusCode() const {
    // 0 in every stage except Received.
    return impl_->stage == Impl::Stage::Received ? static_cast<DWORD>(impl_->status) : 0;
}

std::optional<std::string> HttpRequest::QueryHeader(std::string_view name) {
    Impl& self = *impl_;
    // The first header of that name wins, in any case; before Received every name is reported as
    // not found.
    if (self.stage == Impl::Stage::Received) {
        for (const auto& [key, value] : self.responseHeaders) {
            if (EqualsNoCase(key, name)) {
                self.Succeed();
                return value;
            }
        }
    }
    self.lastError = ERROR_WINHTTP_HEADER_NOT_FOUND;
    SetLastError(self.lastError);
    return std::nullopt;
}

std::optional<std::uint64_t> HttpRequest::ContentLength() {
    const auto text = QueryHeader("Content-Length");
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    bool digits = !text->empty();
    for (char c : *text) {
        // Only decimal digits are accepted, and the bound stops before value*10+9 could overflow,
        // so a longer number is treated like a missing header: "1234" gives 1234, while "12a" or
        // "" fail.
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
            digits = false;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits) {
        impl_->lastError = ERROR_WINHTTP_HEADER_NOT_FOUND;
        SetLastError(impl_->lastError);
        return std::nullopt;
    }
    return value;
}

bool HttpRequest::QueryDataAvailable(std::size_t& bytes) {
    Impl& self = *impl_;
    bytes = 0;
    if (self.stage != Impl::Stage::Received) return self.WrongState();
    // A transfer paused by OnBody is resumed once the reader has drained below 1 MiB, and libcurl
    // then delivers the refused chunk again.
    if (self.paused && self.Buffered() < kMaxBuffered) {
        self.paused = false;
        Curl().easy_pause(self.easy, CURLPAUSE_CONT);
    }
    const auto& options = self.connection->Session()->Options();
    // Waits until at least one byte is buffered or the transfer ends; zero bytes after a
    // successful Drive means the body is complete.
    if (!self.Drive([&] { return self.Buffered() > 0; }, self.Deadline(options.receiveTimeout))) return false;
    bytes = self.Buffered();
    if (bytes == 0) self.Detach();  // the end: the connection goes back to the session's cache
    return self.Succeed();
}

bool HttpRequest::ReadData(void* buffer, std::size_t size, std::size_t& read) {
    Impl& self = *impl_;
    read = 0;
    // A null buffer is accepted only with size 0, which just waits for data and reads nothing.
    if (buffer == nullptr && size > 0) return self.Fail(ERROR_INVALID_PARAMETER);
    std::size_t available = 0;
    // QueryDataAvailable does the stage check, the resume and the waiting, so ReadData only copies
    // from the buffer.
    if (!QueryDataAvailable(available)) return false;
    read = std::min(size, available);
    if (read > 0) {
        std::memcpy(buffer, self.data.data() + self.dataOffset, read);
        // Advancing the offset consumes the bytes; OnBody empties the buffer once the offset
        // reaches its end.
        self.dataOffset += read;
    }
    return self.Succeed();
}

// The error most recently stored by this request; a later successful call does not clear it.
DWORD HttpRequest::LastError() const { return impl_->lastError; }

}  // namespace Lodestar::Http
