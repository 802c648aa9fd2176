// ReplyImpl: the Reply over the shared state of one pending request.
//
// The request's promise is fulfilled by the client's reply callback with the reply message, or
// with ReplyTimeoutError (the bus gave up) or ReplyFailedError (any other failure); a promise that
// is abandoned (the client was destroyed) reads as a failure. The future is read once: after a
// successful read the stored status 0 answers, after a failed read the future is gone and 3
// answers. One thread at a time.
#pragma once

#include <future>
#include <stdexcept>

#include "hostbinding/Reply.h"

namespace Zentra {

struct ReplyTimeoutError : std::runtime_error {
    ReplyTimeoutError() : std::runtime_error("message bus request timed out") {}
};
struct ReplyFailedError : std::runtime_error {
    ReplyFailedError() : std::runtime_error("message bus request failed") {}
};

class ReplyImpl : public Reply {
public:
    explicit ReplyImpl(std::shared_future<MessagePtr> future) : future_(std::move(future)) {}

    ReplyStatus status() override { return status_; }
    MessagePtr message() override { return status_ == ReplyReceived ? message_ : nullptr; }
    ReplyStatus wait() override;
    ReplyStatus waitFor(std::chrono::milliseconds limit) override;

private:
    ReplyStatus getReplyMessage();

    ReplyStatus status_ = ReplyPending;
    MessagePtr message_;
    std::shared_future<MessagePtr> future_;
};

}  // namespace Zentra
