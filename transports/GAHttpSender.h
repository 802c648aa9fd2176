// GAHttpSender: the Google Analytics sender's HTTP sender: an HttpSender for the collection
// endpoint, made by Initialize.
//
// The endpoint URL and the extra request headers (none by default) are fixed at construction (GASender passes the
// default "https://www.google-analytics.com/collect" or the configured "CollectEndpoint"). The HTTP settings
// (time-outs, the registry naming the extra CA bundle) go to every transaction it makes. Ownership: owns the inner
// sender. Threads: as IHttpSender. Failure: Initialize false when the inner sender cannot open its session; Send false
// when not initialised or the post fails.
#pragma once

#include <memory>
#include <string>

#include "platform/http/HttpSession.h"
#include "transports/HttpSender.h"
#include "transports/IHttpSender.h"

namespace Zentra::Analytics {

class GAHttpSender : public IHttpSender {
public:
    GAHttpSender(std::wstring url, Lodestar::Http::HttpSessionOptions options = {},
                 std::shared_ptr<Mantle::RegistryAPI> registry = nullptr, std::wstring headers = {});
    ~GAHttpSender() override;

    bool Initialize() override;
    bool Send(const std::string& body) override;
    unsigned long LastStatusCode() const override { return sender_ ? sender_->LastStatusCode() : 0; }
    // A new HttpSender for `url` over a new HttpTransaction.
    virtual std::shared_ptr<IHttpSender> CreateHttpSender(const std::wstring& url);

    const std::wstring& Url() const { return url_; }

private:
    std::shared_ptr<IHttpSender> sender_;
    const std::wstring url_;
    const std::wstring headers_;
    Lodestar::Http::HttpSessionOptions options_;
    std::shared_ptr<Mantle::RegistryAPI> registry_;
};

}  // namespace Zentra::Analytics
