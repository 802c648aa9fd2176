/*
 * Wraps an HttpSender bound to one URL and one header set. Initialize builds it through the
 * overridable CreateHttpSender and initialises it, and Send forwards each body to it.
 */
#include "transports/GAHttpSender.h"

namespace Zentra::Analytics {

GAHttpSender::GAHttpSender(std::wstring url, Lodestar::Http::HttpSessionOptions options,
                           std::shared_ptr<Mantle::RegistryAPI> registry, std::wstring headers)
    : url_(std::move(url)),
      headers_(std::move(headers)),
      options_(std::move(options)),
      registry_(std::move(registry)) {}

GAHttpSender::~GAHttpSender() = default;

std::shared_ptr<IHttpSender> GAHttpSender::CreateHttpSender(const std::wstring& url) {
    // Each call makes a fresh HttpTransaction that carries the stored session options and
    // registry.
    return std::make_shared<HttpSender>(std::make_shared<Zentra::HttpTransaction>(options_, registry_), url, headers_);
}

bool GAHttpSender::Initialize() {
    try {
        sender_ = CreateHttpSender(url_);
    } catch (...) {
        return false;
    }
    // False when the factory returned null or when the inner Initialize failed.
    return sender_ && sender_->Initialize();
}

bool GAHttpSender::Send(const std::string& body) { return sender_ && sender_->Send(body); }

}  // namespace Zentra::Analytics
