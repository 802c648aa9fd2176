/*
 * Implements one synchronous POST per Send over the shared HttpTransaction. Initialize opens the
 * session once. Each Send cracks the URL, connects, opens the request, adds the headers, sends,
 * receives, checks for 200, drains the body, then closes the request and the connection. Send
 * therefore needs a successful Initialize first. lastStatus_ holds the status of the latest Send
 * that received an answer, else 0.
 */
#include "transports/HttpSender.h"

#include "platform/http/Url.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "HttpSender";
// Cap on response bytes drained per Send. Reads come in chunks of up to 4096 bytes and the cap is
// checked before each read, so the total can pass it by less than one chunk.
constexpr std::size_t kDrainLimit = 64 * 1024;

}  // namespace

HttpSender::HttpSender(std::shared_ptr<Zentra::HttpTransaction> transaction, std::wstring url, std::wstring headers)
    : transaction_(std::move(transaction)), url_(std::move(url)), headers_(std::move(headers)) {}

HttpSender::~HttpSender() = default;

bool HttpSender::Initialize() {
    constexpr const char* kFunction = "Zentra::Analytics::HttpSender::Initialize";
    // A repeat call keeps the open session; OpenSession would refuse a second session anyway.
    if (initialized_) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction, L"Attempted re-initialization.");
        return true;
    }
    if (!transaction_ || !transaction_->OpenSession(L"GA")) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Cannot open default proxy");
        return false;
    }
    initialized_ = true;
    return true;
}

bool HttpSender::Send(const std::string& body) {
    constexpr const char* kFunction = "Zentra::Analytics::HttpSender::Send";
    // Cleared first so that any failure before a response leaves LastStatusCode at 0.
    lastStatus_ = 0;
    if (!initialized_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Cannot send stat: Sender not initialized");
        return false;
    }
    // The URL is cracked again on every Send, and a host or path of 256 characters or more is
    // refused.
    const auto parts = Lodestar::Http::CrackUrl(url_);
    if (!parts || parts->host.size() >= kUrlPartCapacity || parts->path.size() >= kUrlPartCapacity) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Cannot send stat: ???");
        return false;
    }
    scheme_ = parts->scheme;
    host_ = parts->host;
    path_ = parts->path;
    port_ = parts->port != 0 ? parts->port : (parts->Secure() ? 443 : 80);

    if (!transaction_->Connect(host_, port_)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Cannot send stat: cannot connect to host");
        return false;
    }
    if (!transaction_->OpenRequest(method_, path_, parts->Secure() ? Lodestar::Http::WINHTTP_FLAG_SECURE : 0)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Cannot send stat: cannot open request");
        // The connection is closed on this path because Connect refuses while a connection is
        // still held, which would make every later Send fail.
        transaction_->CloseConnection();
        return false;
    }
    bool ok = false;
    // These steps stop at the first failure, and only a received response is read further. Every
    // path then reaches the closes below.
    if (!headers_.empty() && !transaction_->AddHeaders(headers_)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Send stat failed: cannot add the request headers");
    } else if (!transaction_->SendRequest(body)) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Send stat failed");
    } else if (!transaction_->ReceiveResponse()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Send stat failed: No response recieved");
    } else {
        const DWORD status = transaction_->GetStatusCode();
        lastStatus_ = status;
        ok = status == 200;
        if (!ok)
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Send stat failed: recieved http status code %d",
                      status);
        // Read a short answer to its end so that the connection stays usable for the next post.
        // An answer cut short (the connection dropped inside its body) is no answer: the hit may
        // not have been taken, so it counts as a failed post and is sent again.
        char buffer[4096];
        std::size_t total = 0;
        std::size_t read = 0;
        bool complete = false;
        while (total < kDrainLimit) {
            if (!transaction_->ReadData(buffer, sizeof(buffer), read)) break;
            if (read == 0) {
                complete = true;
                break;
            }
            total += read;
        }
        // A body that reached the drain limit without its end does not count as cut short: the 200
        // stands and the rest is left unread. For example, a 100 KiB body stops after 16 reads of
        // 4096 bytes, a total of 65536, and Send still succeeds.
        if (ok && !complete && total < kDrainLimit) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Send stat failed: the answer was cut short");
            ok = false;
        }
    }
    // Both are released on every path that opened a request, so the next Send finds neither and
    // its Connect and OpenRequest can proceed.
    transaction_->CloseRequest();
    transaction_->CloseConnection();
    return ok;
}

}  // namespace Zentra::Analytics
