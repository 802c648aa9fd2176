/*
 * Turns the shared future of one request into a ReplyStatus. getReplyMessage reads the future once
 * and maps the stored message or exception to a status, and wait and waitFor decide when that read
 * happens. status_ and message_ keep the outcome of the one read.
 */
#include "hostbinding/ReplyImpl.h"

#include "support/logging/Log.h"

namespace Zentra {
namespace {
constexpr const char* kFile = "ReplyImpl";
}

ReplyStatus ReplyImpl::getReplyMessage() {
    if (!future_.valid()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::ReplyImpl::getReplyMessage",
                  L"Reply future is in an invalid state. Returning.");
        return ReplyFailed;
    }
    // Moving the future out leaves future_ invalid. After this, any later read reports ReplyFailed
    // instead of calling get twice.
    auto future = std::move(future_);  // read once
    future_ = {};
    try {
        message_ = future.get();
        // A null reply message counts as a failure, not as a reply.
        return message_ ? ReplyReceived : ReplyFailed;
    } catch (const ReplyTimeoutError&) {
        return ReplyTimedOut;
    } catch (...) {
        return ReplyFailed;
    }
}

ReplyStatus ReplyImpl::wait() {
    // Only a received reply is answered from the cache. After a bus time-out the future is already
    // gone, so a second wait returns ReplyFailed.
    if (status_ == ReplyReceived) return ReplyReceived;
    status_ = getReplyMessage();
    return status_;
}

ReplyStatus ReplyImpl::waitFor(std::chrono::milliseconds limit) {
    if (!future_.valid()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::ReplyImpl::waitFor",
                  L"Reply future is in an invalid state. Returning.");
        status_ = ReplyFailed;
        return status_;
    }
    // A negative limit is clamped to zero, which only polls.
    if (future_.wait_for(std::max(limit, std::chrono::milliseconds(0))) == std::future_status::ready) {
        status_ = getReplyMessage();
        return status_;
    }
    LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::ReplyImpl::waitFor", L"Reply waitFor timed out. Returning.");
    // A local time-out keeps the earlier status, normally ReplyPending, and leaves the future
    // readable for a later wait.
    return status_;
}

}  // namespace Zentra
