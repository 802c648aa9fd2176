// IHttpSender: posts one body to the sender's fixed endpoint.
//
// Threads: Initialize on the owner's thread before use; Send from one thread at a time (the
// Google Analytics sender thread). Failure: false with the implementation's level-4 diagnostic.
#pragma once

#include <string>

namespace Zentra::Analytics {

class IHttpSender {
public:
    virtual ~IHttpSender() = default;
    virtual bool Initialize() = 0;
    // True when the endpoint answered 200.
    virtual bool Send(const std::string& body) = 0;
    // The HTTP status of the last Send's answer; 0 when it got none (no connection, time-out).
    virtual unsigned long LastStatusCode() const { return 0; }
};

}  // namespace Zentra::Analytics
