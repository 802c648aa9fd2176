/*
 * Implements the TXTVER and HASH substitutions over POSIX file descriptors. Each one opens the
 * path in its argument through ToPosixPath, reads bytes with ReadFully and turns them into a wide
 * string. On failure it logs an error-level message to the diagnostic log and answers
 * kUnknownValue. A Descriptor owns each opened descriptor, so every early return closes it. TXTVER
 * looks for the version key in one fixed-size buffer; HASH checks that the file is regular and not
 * larger than kMaxFileBytes, reads all of it and feeds it to CMD5Checksum.
 */
#include "updater/PluginSubstitutions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string_view>

#include "platform/files/FilePath.h"
#include "platform/process/FileError.h"
#include "support/crypto/MD5Checksum.h"
#include "support/logging/Log.h"

namespace NBoot::NXmlUpdater {
namespace {

// File and function names handed to every LS_LOG_AT call below, so messages from the two
// substitutions can be told apart in the diagnostic log.
constexpr const char* kTxtVerFile = "TxtVerSubstitution";
constexpr const char* kTxtVerFunction = "NBoot::NXmlUpdater::CTxtVerSubstitution::Substitute";
constexpr const char* kHashFile = "HashSubstitution";
constexpr const char* kHashFunction = "NBoot::NXmlUpdater::CHashSubstitution::Substitute";
// Passed to FileErrorFromErrno as its second argument, and logged directly when the HASH target is
// not a regular file.
constexpr DWORD kGenericFailure = 31;  // ERROR_GEN_FAILURE

// Reads errno, so it must run right after the failing system call; the log calls below evaluate it
// as an argument before logging starts.
DWORD LastFileError() { return Lodestar::Process::FileErrorFromErrno(errno, kGenericFailure); }

// Closes a descriptor when it goes.
struct Descriptor {
    // Takes whatever open returned, including -1 on failure, which the destructor skips.
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // Copying is deleted so two objects never close the same descriptor.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// Reads up to `size` bytes; the count read, or -1.
ssize_t ReadFully(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    // Loops because read may return fewer bytes than asked for; a return of 0 is end of file, so
    // the count can be below size. Example: a 300-byte file read into 1023 bytes gives one read of
    // 300, then 0, and 300 is returned.
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        // An interrupted read is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        // On any other error the bytes already read are dropped and -1 is returned, with errno
        // still holding the cause for LastFileError.
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::wstring CTxtVerSubstitution::Substitute(const std::wstring& argument, CSubstitutionManager*) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; O_CLOEXEC keeps the
    // descriptor out of child processes.
    Descriptor file(::open(Lodestar::Files::ToPosixPath(argument).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kTxtVerFile, kTxtVerFunction, L"failed to open file: %d", LastFileError());
        return kUnknownValue;
    }
    // Only the first 1023 bytes are ever examined, so a key beyond them, or a version cut off at
    // the buffer's end before its space, is not found.
    std::uint8_t buffer[1023];
    const ssize_t read = ReadFully(file.fd, buffer, sizeof buffer);
    if (read < 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kTxtVerFile, kTxtVerFunction, L"failed to read the file: %d",
                  LastFileError());
        return kUnknownValue;
    }
    // The bytes are searched as raw bytes with no encoding check, and the view covers only what
    // was read.
    const std::string_view text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(read));
    constexpr std::string_view kKey = "$FileVersion=";
    const std::size_t key = text.find(kKey);
    if (key == std::string_view::npos) {
        LS_LOG_AT(ETWLogging::kLevelError, kTxtVerFile, kTxtVerFunction, L"failed to find file version key");
        return kUnknownValue;
    }
    const std::size_t start = key + kKey.size();
    // The version must be followed by a space. Example: "$FileVersion=1.2.3 x" puts start at the
    // '1' and end at the space, giving "1.2.3"; "$FileVersion= " gives an empty string, which is
    // returned as it is.
    const std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) {
        LS_LOG_AT(ETWLogging::kLevelError, kTxtVerFile, kTxtVerFunction, L"failed to find the end of the file version");
        return kUnknownValue;
    }
    std::wstring version;
    // Each byte widens to one wchar_t by its value, so a multibyte UTF-8 sequence becomes several
    // characters instead of being decoded.
    for (std::size_t i = start; i < end; ++i)
        version.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    return version;
}

std::wstring CHashSubstitution::Substitute(const std::wstring& argument, CSubstitutionManager*) {
    // Splits at the first '@', so the path after it may itself contain '@'.
    const std::size_t at = argument.find(L'@');
    if (at == std::wstring::npos) {
        LS_LOG_AT(ETWLogging::kLevelError, kHashFile, kHashFunction, L"Delimiter character not found");
        return kUnknownValue;
    }
    // The text before the '@' must be exactly "MD5"; "md5" or "MD5 " is refused.
    if (argument.compare(0, at, L"MD5") != 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kHashFile, kHashFunction, L"hash algorithm not supported");
        return kUnknownValue;
    }
    Descriptor file(
        ::open(Lodestar::Files::ToPosixPath(argument.substr(at + 1)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kHashFile, kHashFunction, L"failed to open file: %d", LastFileError());
        return kUnknownValue;
    }
    // Zero-initialized so that S_ISREG reads a defined value even when fstat fails.
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // a device or a pipe has no size to read
        LS_LOG_AT(ETWLogging::kLevelError, kHashFile, kHashFunction, L"failed to get file size: %d",
                  S_ISREG(st.st_mode) ? LastFileError() : kGenericFailure);
        return kUnknownValue;
    }
    // Checked before allocating, so an oversized file never causes a large allocation; a file of
    // exactly kMaxFileBytes is still accepted.
    if (st.st_size > kMaxFileBytes) {
        LS_LOG_AT(ETWLogging::kLevelError, kHashFile, kHashFunction, L"file too large");
        return kUnknownValue;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // Nothrow new turns a failed allocation into the null check below. An empty file still gets a
    // one-byte buffer, and ReadFully with size 0 returns 0 without reading.
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!data) {
        LS_LOG_AT(ETWLogging::kLevelError, kHashFile, kHashFunction, L"failed to allocate memory");
        return kUnknownValue;
    }
    const ssize_t read = ReadFully(file.fd, data.get(), size);
    if (read < 0) {
        LS_LOG_AT(ETWLogging::kLevelError, kHashFile, kHashFunction, L"failed to read file: %d", LastFileError());
        return kUnknownValue;
    }
    // A file that shrank after fstat reads short and is refused. One that grew is read only up to
    // the size from fstat and is hashed at that length.
    if (static_cast<std::size_t>(read) != size) {
        LS_LOG_AT(ETWLogging::kLevelError, kHashFile, kHashFunction, L"failed to read the right amount of data");
        return kUnknownValue;
    }
    CMD5Checksum digest;
    digest.Update(data.get(), size);
    const std::string hex = digest.Final();
    // An empty digest string counts as failure, with no log message.
    if (hex.empty()) return kUnknownValue;
    // The digest is ASCII hex, so widening it char by char keeps the same text.
    return std::wstring(hex.begin(), hex.end());
}

}  // namespace NBoot::NXmlUpdater
