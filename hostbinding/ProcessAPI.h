// ProcessAPI: the injectable process queries of the bus client. GetCurrentProcessId is getpid;
// ProcessIdToSessionId gives the login session of a process (the kernel's audit session,
// /proc/<pid>/sessionid): true with 0 when the process belongs to no login session, false when the
// session cannot be read. Stateless; any thread; nothing throws.
#pragma once

#include <cstdint>

namespace Zentra {

class ProcessAPI {
public:
    virtual ~ProcessAPI() = default;
    virtual std::uint32_t GetCurrentProcessId();
    virtual bool ProcessIdToSessionId(std::uint32_t processId, std::uint32_t* sessionId);
};

}  // namespace Zentra
