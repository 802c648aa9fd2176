/*
 * Linux versions of the process queries: the id comes from getpid, and the session is read from
 * the process's /proc sessionid file.
 */
#include "hostbinding/ProcessAPI.h"

#include <unistd.h>

#include <fstream>
#include <string>

namespace Zentra {

std::uint32_t ProcessAPI::GetCurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool ProcessAPI::ProcessIdToSessionId(std::uint32_t processId, std::uint32_t* sessionId) {
    if (sessionId == nullptr) return false;
    // A process that does not exist, or a file that cannot be read, leaves the stream failed and
    // the function returns false.
    std::ifstream in("/proc/" + std::to_string(processId) + "/sessionid");
    std::uint64_t value = 0;
    // A value that does not parse as an unsigned number also gives false, and *sessionId is left
    // unchanged.
    if (!(in >> value)) return false;
    // The kernel's "no session" value.
    *sessionId = value == 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace Zentra
