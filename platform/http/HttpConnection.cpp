/*
 * Builds immutable connection records: Connect checks its arguments, allocates the object with
 * make_shared and reports failures through the thread's last error, with no network activity.
 */
#include "platform/http/HttpConnection.h"

#include "platform/http/HttpErrors.h"
#include "platform/window/MessageQueue.h"

namespace Lodestar::Http {

HttpConnection::HttpConnection(std::shared_ptr<HttpSession> session, std::wstring host, std::uint16_t port)
    : session_(std::move(session)), host_(std::move(host)), port_(port) {}

std::shared_ptr<HttpConnection> HttpConnection::Connect(std::shared_ptr<HttpSession> session, std::wstring host,
                                                        std::uint16_t port) {
    if (!session || host.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return std::make_shared<HttpConnection>(std::move(session), std::move(host), port);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

}  // namespace Lodestar::Http
