#include "registrar/FileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/FilePath.h"

namespace Zentra::Registrar {

bool FileIO::Exists(const std::wstring& path) { return Open(path, "rb") != nullptr; }

FilePtr FileIO::Open(const std::wstring& path, const char* mode) {
    try {
        return FilePtr(std::fopen(Lodestar::Files::ToPosixPath(path).c_str(), mode));
    } catch (...) {
        return nullptr;
    }
}

bool FileIO::WriteAtomically(const std::wstring& path, std::string_view bytes) {
    try {
        const std::string target = Lodestar::Files::ToPosixPath(path);
        const std::string temp = target + ".tmp" + std::to_string(::getpid());
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = true;
        for (std::size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                ok = false;
            else
                done += static_cast<std::size_t>(n);
        }
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok) ::unlink(temp.c_str());
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace Zentra::Registrar
