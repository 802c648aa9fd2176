/*
 * Replaces a file by writing a temporary file and renaming it over the target. Open checks the
 * target with lstat and creates a uniquely named temporary file beside it. Write appends to that
 * file and keeps the first error. Commit fsyncs and closes the file, renames it over the target
 * and syncs the parent folder. Discard removes an uncommitted temporary file and is also run by
 * the destructor and at the start of Open; ReplaceFileContents chains Open, Write and Commit for
 * one buffer.
 */
#include "platform/files/ReplaceFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Lodestar::Files {
namespace {

// Folder part of a path: "a/b/c" gives "a/b", "/c" gives "/", and "c" (no slash) gives ".";
// SyncParentFolder opens the folder through it.
std::string ParentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Eight random bytes as hex: the temporary name cannot be predicted and planted in advance.
std::string RandomSuffix() {
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop keeps asking for the rest.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // Each byte becomes two lowercase hex digits, high nibble first, so the suffix has 16
    // characters; a byte 0x3a gives "3a".
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

}  // namespace

ReplacementWriter::~ReplacementWriter() { Discard(); }

int ReplacementWriter::Open(const std::string& posixPath, mode_t modeIfNew) {
    // Reopening first drops a temporary file from an earlier Open that was never committed, and
    // the counters are cleared so an old write error is not reported again.
    Discard();
    error_ = 0;
    written_ = 0;
    writtenBack_ = 0;
    if (posixPath.empty()) return EINVAL;
    try {
        target_ = posixPath;
        mode_t mode = modeIfNew;
        bool keepMode = false;
        struct stat st {};
        // lstat, not stat, so a symbolic link at the target is seen as itself and refused with
        // ELOOP rather than followed.
        if (::lstat(posixPath.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return ELOOP;
            if (!S_ISREG(st.st_mode)) return EINVAL;
            // The existing file's permission bits, including setuid, setgid and sticky, are the
            // ones restored on the temporary file.
            mode = st.st_mode & 07777;
            keepMode = true;
        } else if (errno != ENOENT) {
            return errno;
        }
        // Up to 16 random names are tried; only EEXIST moves on to the next name, and any other
        // open error ends Open at once.
        for (int attempt = 0; attempt < 16; ++attempt) {
            temp_ = posixPath + ".tmp-" + RandomSuffix();
            // O_EXCL with O_NOFOLLOW refuses any existing entry at the name, a link included. For
            // an existing target the file starts at 0600 and gets its real bits from fchmod below;
            // a new file's mode passes through the umask.
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keepMode ? 0600 : mode);
            if (fd_ >= 0) break;
            if (errno != EEXIST) {
                const int error = errno;
                temp_.clear();
                return error;
            }
        }
        // All 16 names were taken: temp_ is cleared so that Discard does not unlink a file this
        // writer did not create.
        if (fd_ < 0) {
            temp_.clear();
            return EEXIST;
        }
        // An existing file's bits are kept exactly (the umask does not apply to them).
        if (keepMode && ::fchmod(fd_, mode) != 0) {
            const int error = errno;
            Discard();
            return error;
        }
        return 0;
    } catch (...) {
        Discard();
        return ENOMEM;
    }
}

int ReplacementWriter::Write(const void* data, std::size_t size) {
    // With no descriptor (after a failed Open, a Commit or a Discard), a stored write error is
    // reported in preference to EBADF.
    if (fd_ < 0) return error_ ? error_ : EBADF;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes for a nonzero size counts as EIO. Only the first error is kept,
            // so later Writes and Commit report that same one.
            if (error_ == 0) error_ = n < 0 ? errno : EIO;
            return error_;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::size_t>(n);
    }
    // Large files: start writing each full stretch back now, so that Commit's fsync has little
    // left to wait for. Only a hint to the kernel; its failure changes nothing.
    if (written_ - writtenBack_ >= kWriteBackStretch) {
        ::sync_file_range(fd_, static_cast<off_t>(writtenBack_), static_cast<off_t>(written_ - writtenBack_),
                          SYNC_FILE_RANGE_WRITE);
        // The stretch counts as handed over even if sync_file_range failed. Writes of 3, 3 and 3
        // MiB start write-back of bytes 0 to 9 MiB after the third.
        writtenBack_ = written_;
    }
    return 0;
}

int ReplacementWriter::Commit() {
    if (fd_ < 0) return error_ ? error_ : EBADF;
    int error = error_;
    // A stored write error skips the fsync, but the descriptor is still closed and the temporary
    // file is removed below.
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    // From here the writer holds no descriptor, so a second Commit returns error_ or EBADF.
    fd_ = -1;
    if (error == 0) {
        // The target may have become something other than a regular file since Open.
        struct stat st {};
        // A missing target is accepted, because rename creates it; a folder, device or link now at
        // the path stops the rename with EINVAL or ELOOP.
        if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) error = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    }
    if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    // On any failure the temporary file is unlinked and the target is left as it was.
    if (error != 0) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return error;
    }
    temp_.clear();
    // The new contents are already in place here; a failing folder sync is still returned to the
    // caller.
    return SyncParentFolder(target_);
}

// Does nothing when there is no descriptor and temp_ is empty, so the destructor after a
// successful Commit leaves the renamed file alone.
void ReplacementWriter::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

int ReplaceFileContents(const std::string& posixPath, std::string_view bytes, mode_t modeIfNew) {
    ReplacementWriter writer;
    // Each step's errno is returned as soon as it fails, and the writer's destructor then removes
    // the temporary file.
    if (const int error = writer.Open(posixPath, modeIfNew)) return error;
    if (const int error = writer.Write(bytes)) return error;
    return writer.Commit();
}

int SyncParentFolder(const std::string& posixPath) {
    // O_DIRECTORY makes a parent that is not a folder fail with an errno.
    const int fd = ::open(ParentFolder(posixPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the data itself is already durable.
    return error == EINVAL ? 0 : error;
}

}  // namespace Lodestar::Files
