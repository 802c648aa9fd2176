// Reply: the answer to a request on the bus, as the requester sees it.
//
// ReplyStatus: 0 a reply message was received, 1 still pending (the initial value), 2 the bus
// reported a time-out, 3 failed (bus error, empty reply, the client went away, or the answer can no
// longer be read). A local waitFor that runs out leaves the status as it was; only the bus makes a
// 2. A Reply may outlive its client. One thread at a time; nothing throws.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "hostbinding/Message.h"

namespace Zentra {

enum ReplyStatus : int {
    ReplyReceived = 0,
    ReplyPending = 1,
    ReplyTimedOut = 2,
    ReplyFailed = 3,
};

class Reply {
public:
    virtual ~Reply() = default;
    virtual ReplyStatus status() = 0;
    // The reply message when the status is 0; empty otherwise.
    virtual MessagePtr message() = 0;
    // Blocks until the bus answers (a reply, its time-out or a failure).
    virtual ReplyStatus wait() = 0;
    // Waits at most `limit` (0 or less: not at all).
    virtual ReplyStatus waitFor(std::chrono::milliseconds limit) = 0;
};

using ReplyCompletion = std::function<void(std::shared_ptr<Reply>)>;

}  // namespace Zentra
