#include "plugins/system/FileUtility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ios>
#include <vector>

#include "platform/files/FilePath.h"
#include "platform/text/Utf.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kSource = "FileUtility";
constexpr const char* kFunction = "Zentra::Analytics::CFileUtility::ReadFile";

// Closes the descriptor on every path out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

std::wstring ReadAndConvert(const wchar_t* path) {
    // Non-blocking so that a FIFO cannot stall the open; only regular files are read.
    Descriptor file{open(Lodestar::Files::ToPosixPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return {};
    struct stat info {};
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    // The low 32 bits of the size, as the file-size query of the original platform reports them.
    const auto size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.st_size));
    if (size == 0) return {};
    std::vector<char> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(file.fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};  // an error, or fewer bytes than the size
        done += static_cast<std::size_t>(n);
    }
    bytes[size] = '\0';
    // Up to the first NUL byte; Utf8ToWide keeps a BOM (U+FEFF) and replaces bad sequences.
    return Lodestar::Text::Utf8ToWide(std::string_view(bytes.data(), std::strlen(bytes.data())));
}

}  // namespace

std::wstring CFileUtility::ReadFile(const wchar_t* path) {
    if (path == nullptr || path[0] == L'\0') {
        LS_LOG_AT(ETWLogging::kLevelError, kSource, kFunction, L"Empty file name was passed");
        return {};
    }
    try {
        return ReadAndConvert(path);
    } catch (const std::ios_base::failure& e) {
        const char* what = e.what();
        const std::wstring reason =
            what && what[0] ? Lodestar::Text::Utf8ToWide(what) : std::wstring(L"Unknown exception");
        LS_LOG_AT(ETWLogging::kLevelError, kSource, kFunction, L"Exception opening file (%s) : %s", path, reason);
    } catch (...) {
        LS_LOG_AT(ETWLogging::kLevelError, kSource, kFunction,
                  L"Unhandled exception occured while trying to read file (%s)", path);
    }
    return {};
}

}  // namespace Zentra::Analytics
