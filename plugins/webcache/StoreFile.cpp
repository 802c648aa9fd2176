/*
 * Loads and saves a KeyValueStore as one encrypted file. LoadStoreFile opens the path without
 * blocking and accepts only a regular file. It reads the file in 512-byte chunks up to
 * kMaxFileSize, decrypts it whole and deserialises it. SaveStoreFile goes the other way and hands
 * the ciphertext to ReplaceFileContents.
 */
#include "plugins/webcache/StoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/files/ReplaceFile.h"
#include "plugins/webcache/ErrorText.h"

namespace SKVS {
namespace {

constexpr std::size_t kChunk = 512;

[[noreturn]] void ReadFailed(int error) {
    throw std::runtime_error("Unable to read Web object config file - " + WCache::DescribeErrno(error));
}

// Closes the descriptor when it leaves scope, so every throw after open still releases it.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

KeyValueStore LoadStoreFile(const std::string& posixPath, StoreCipher& cipher) {
    // Non-blocking, so that a FIFO put in its place cannot stall the reader; only a regular file is read.
    Descriptor file(::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) {
        // errno is read right after the failed open, before any other call can change it.
        if (errno == ENOENT || errno == ENOTDIR) return KeyValueStore();
        ReadFailed(errno);
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) ReadFailed(errno);
    // A directory, FIFO or device at the path is refused with EACCES instead of being read.
    if (!S_ISREG(st.st_mode)) ReadFailed(EACCES);
    std::string ciphertext;
    char chunk[kChunk];
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0) {
            // A read interrupted by a signal is retried and not treated as an error.
            if (errno == EINTR) continue;
            ReadFailed(errno);
        }
        if (got == 0) break;
        // The limit is checked before appending. A file of exactly kMaxFileSize bytes is read,
        // while one more byte throws.
        if (ciphertext.size() + static_cast<std::size_t>(got) > kMaxFileSize)
            throw std::runtime_error("Input is too big");
        ciphertext.append(chunk, static_cast<std::size_t>(got));
    }
    const auto plaintext = cipher.Decrypt(ciphertext);
    if (!plaintext) return KeyValueStore();
    return KeyValueStore::Deserialize(*plaintext);
}

void SaveStoreFile(const std::string& posixPath, StoreCipher& cipher, const KeyValueStore& store) {
    const auto ciphertext = cipher.Encrypt(store.Serialize());
    // The size limit here matches the one in LoadStoreFile, so every file saved can be loaded
    // back. All three failures produce the same message.
    if (!ciphertext || ciphertext->size() > kMaxFileSize ||
        Lodestar::Files::ReplaceFileContents(posixPath, *ciphertext) != 0) {
        throw std::runtime_error("Failed to write encrypted data to stream");
    }
}

}  // namespace SKVS
