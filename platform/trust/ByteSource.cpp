/*
 * Implements bounded reads for both byte sources: a span read with memcpy, and a regular file read
 * with pread at explicit offsets against the size fixed at Open, looping until every requested
 * byte has arrived.
 */
#include "platform/trust/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Lodestar::Trust {

bool SpanSource::Read(std::uint64_t offset, void* out, std::size_t size) const {
    // Two comparisons instead of offset + size, so the sum cannot overflow; a read ending exactly
    // at the end passes, one byte further fails.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    if (size != 0) std::memcpy(out, bytes_.data() + offset, size);
    return true;
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& posixPath, int& error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or device before fstat rejects it as not a
    // regular file.
    const int fd = ::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat info {};
    error = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(info.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

bool FileSource::Read(std::uint64_t offset, void* out, std::size_t size) const {
    if (offset > size_ || size > size_ - offset) return false;
    auto* at = static_cast<char*>(out);
    while (size > 0) {
        // pread may return fewer bytes than asked; the loop resumes where it stopped, retries
        // EINTR, and treats 0 (end of file before size_) as failure.
        const ssize_t n = ::pread(fd_, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the file shrank
        at += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace Lodestar::Trust
