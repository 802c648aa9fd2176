#include "hostbinding/DllAPI.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/com/ComTypes.h"
#include "platform/files/FilePath.h"
#include "platform/text/Utf.h"
#include "support/logging/Log.h"

namespace Zentra {
namespace {

constexpr const char* kFile = "DllAPI";
constexpr DWORD kErrorBadExeFormat = 193;

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

// Nobody but the owner (or the root group) may write it.
bool WritableByOthers(const struct stat& info) {
    if (info.st_mode & S_IWOTH) return true;
    return (info.st_mode & S_IWGRP) && info.st_gid != 0;
}

// Every directory of the absolute, link-free folder `folder`, from "/" down.
bool TrustedFolders(const std::string& folder) {
    std::string prefix;
    std::size_t position = 0;
    while (true) {
        const std::size_t next = folder.find('/', position);
        prefix = next == std::string::npos ? folder : folder.substr(0, next == 0 ? 1 : next);
        struct stat info {};
        if (::lstat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        if (!TrustedOwner(info.st_uid)) return false;
        if (WritableByOthers(info) && !(info.st_mode & S_ISVTX)) return false;
        if (next == std::string::npos) return true;
        position = next + 1;
        if (position >= folder.size()) return true;
    }
}

// The trusted-load check on an open file: the file itself and the folders of its real path, which
// is returned in `real` (absolute, without symbolic links).
bool TrustedDescriptor(int fd, std::string& real) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (!TrustedOwner(info.st_uid) || WritableByOthers(info)) return false;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    real.assign(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), real.data(), real.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= real.size()) return false;
    real.resize(static_cast<std::size_t>(length));
    const std::size_t slash = real.rfind('/');
    if (real.empty() || real[0] != '/' || slash == std::string::npos) return false;
    return TrustedFolders(slash == 0 ? std::string("/") : real.substr(0, slash));
}

// Opens an absolute path for the check; -1 with `error` set otherwise.
int OpenForCheck(const std::wstring& path, DWORD& error) {
    const std::string posix = Lodestar::Files::ToPosixPath(path);
    if (posix.empty() || posix[0] != '/') {
        error = ERROR_ACCESS_DENIED;  // never resolved against the working directory
        return -1;
    }
    const int fd = ::open(posix.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return fd;
}

}  // namespace

bool DllAPI::loadLibrary(const std::wstring& path, LibraryHandle* handle) {
    DWORD error = ERROR_SUCCESS;
    if (path.empty() || handle == nullptr) {
        error = ERROR_INVALID_PARAMETER;
    } else if (const int fd = OpenForCheck(path, error); fd >= 0) {
        std::string real;
        if (!TrustedDescriptor(fd, real)) {
            error = ERROR_ACCESS_DENIED;
        } else {
            // Loaded by its real path: every folder on it is writable only by root or this user, so
            // nobody else can swap the file between the check and the load.
            void* loaded = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (loaded == nullptr) {
                const char* why = ::dlerror();
                LS_LOG_AT(ETWLogging::kLevelWarning, kFile, "Zentra::DllAPI::loadLibrary", L"dlopen of %ls failed: %ls",
                          path, Lodestar::Text::Utf8ToWide(why != nullptr ? why : ""));
                error = kErrorBadExeFormat;
            } else {
                *handle = loaded;
            }
        }
        ::close(fd);
    }
    lastError_ = error;
    if (error != ERROR_SUCCESS) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::DllAPI::loadLibrary", L"LoadLibrary Failed. GLE: %lu",
                  error);
        return false;
    }
    return true;
}

void* DllAPI::getProcAddress(LibraryHandle handle, const char* name) {
    if (handle == nullptr || name == nullptr) return nullptr;
    return ::dlsym(handle, name);
}

bool DllAPI::isTrusted(const std::wstring& path) {
    if (path.empty()) return false;
    DWORD error = ERROR_SUCCESS;
    const int fd = OpenForCheck(path, error);
    if (fd < 0) return false;
    std::string real;
    const bool trusted = TrustedDescriptor(fd, real);
    ::close(fd);
    return trusted;
}

bool DllAPI::freeLibrary(LibraryHandle handle) { return handle != nullptr && ::dlclose(handle) == 0; }

}  // namespace Zentra
