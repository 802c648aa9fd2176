/*
 * Reads a file to its end through a raw descriptor, appending each chunk to the caller's string; a
 * read interrupted by a signal is retried, and any other failure closes the descriptor and returns
 * its errno.
 */
#include "platform/files/ReadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Lodestar::Files {

int ReadWholeFile(const std::string& posixPath, std::string& contents) {
    contents.clear();
    const int fd = ::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

}  // namespace Lodestar::Files
