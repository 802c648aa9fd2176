// HttpSender: posts bodies to one URL over an HttpTransaction, one synchronous POST per call.
//
// Initialize opens the transaction's session once (user agent "GA"); every Send connects, posts the
// body with the extra request headers given at construction (none by default), and succeeds exactly
// when the answer is 200 and arrives whole. The response body is read and dropped (up to 64 KiB) so
// that the kept-alive connection can carry the next post; a longer body ends the connection
// instead. A 200 whose body breaks off (the connection dropped before Content-Length bytes came)
// fails, so that the caller sends the hit again.
//
// Ownership: owns its transaction (shared). Threads: one at a time (Initialize on the owner's
// thread, Send on the sender thread). Failure: false with a level-4 diagnostic naming the step
// (file "HttpSender"); nothing throws.
#pragma once

#include <memory>
#include <string>

#include "transports/HttpTransaction.h"
#include "transports/IHttpSender.h"

namespace Zentra::Analytics {

class HttpSender : public IHttpSender {
public:
    static constexpr std::size_t kUrlPartCapacity = 256;  // host and path, in characters

    // `headers`: extra request header lines ("Name: value", separated by CR LF), or empty.
    HttpSender(std::shared_ptr<Zentra::HttpTransaction> transaction, std::wstring url, std::wstring headers = {});
    ~HttpSender() override;

    bool Initialize() override;
    bool Send(const std::string& body) override;
    unsigned long LastStatusCode() const override { return lastStatus_; }

private:
    std::shared_ptr<Zentra::HttpTransaction> transaction_;
    std::wstring url_;
    std::wstring scheme_;
    std::wstring host_;
    std::uint16_t port_ = 0;
    std::wstring path_;
    const std::wstring headers_;
    const std::wstring method_ = L"POST";
    bool initialized_ = false;
    unsigned long lastStatus_ = 0;
};

}  // namespace Zentra::Analytics
