#include "plugins/webcache/CachedData.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/files/FilePath.h"
#include "platform/text/Utf.h"
#include "plugins/webcache/ErrorText.h"

namespace WCache {

Cached_data::Cached_data(std::shared_ptr<Web_cache> cache, const std::wstring& key)
    : cache_(std::move(cache)), paths_(cache_->PathsOf(key)) {}

Cached_data::~Cached_data() {
    if (view_ != nullptr) ::munmap(view_, size_);
    if (fd_ >= 0) ::close(fd_);
}

bool Cached_data::PayloadExists() const {
    struct stat st {};
    return ::stat(Lodestar::Files::ToPosixPath(paths_.payload).c_str(), &st) == 0;
}

// Maps the payload; false when there is nothing to map (vanished or empty).
bool Cached_data::Map() {
    if (view_ != nullptr) return true;
    if (fd_ < 0) {
        // Non-blocking, so that a FIFO put in its place cannot stall the script; only a regular file maps.
        const int fd = ::open(Lodestar::Files::ToPosixPath(paths_.payload).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) return false;
            throw std::runtime_error("Unable to open payload file - " + DescribeErrno(errno));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error("Unable to determine payload file size - " + DescribeErrno(error));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            throw std::runtime_error("Unable to open payload file - " + DescribeErrno(EACCES));
        }
        fd_ = fd;
        size_ = static_cast<std::size_t>(st.st_size);
    }
    if (size_ == 0) return false;
    void* view = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) throw std::runtime_error("Unable to memory map the payload file - " + DescribeErrno(errno));
    view_ = view;
    return true;
}

std::wstring Cached_data::ToString() {
    if (!Map()) return std::wstring();
    const std::string_view bytes(static_cast<const char*>(view_), size_);
    // Only the text before the first NUL becomes the result, but all of it must be UTF-8.
    const std::size_t nul = bytes.find('\0');
    auto text = Lodestar::Text::TryUtf8ToWide(bytes.substr(0, nul));
    if (!text || (nul != std::string_view::npos && !Lodestar::Text::TryUtf8ToWide(bytes.substr(nul + 1))))
        throw std::runtime_error("bad conversion");
    return std::move(*text);
}

}  // namespace WCache
