// Replacing a data file so that a crash, a power cut or a hostile file system never leaves half a
// file: the new contents go into a temporary file created exclusively (O_EXCL|O_NOFOLLOW, a
// random name) in the target's folder, are written and fsync'ed, and the temporary file is renamed
// over the target; the folder is fsync'ed last. A reader always finds the old complete file or the
// new complete one.
//
// The target must be a regular file or absent: a device, a folder or a symbolic link at the
// target path is refused (EINVAL for "not a regular file", ELOOP for a link) and left untouched.
// An existing file keeps its permission bits; a new one gets `modeIfNew` (less the umask).
//
// Failures are errno values (0 is success); nothing throws. A writer is used by one thread at a
// time; different writers, in this process or others, may replace the same target at once (the
// last rename wins, each file stays whole). Read-modify-write of a shared file needs a FileLock
// around it as well.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Lodestar::Files {

class ReplacementWriter {
public:
    ReplacementWriter() = default;
    ~ReplacementWriter();  // discards an uncommitted temporary file
    ReplacementWriter(const ReplacementWriter&) = delete;
    ReplacementWriter& operator=(const ReplacementWriter&) = delete;

    // Checks the target and creates the temporary file beside it.
    int Open(const std::string& posixPath, mode_t modeIfNew = 0644);
    // Appends bytes to the temporary file (retrying short writes). Every 8 MiB written are handed
    // to the kernel's write-back at once, so that a large file's Commit waits less.
    int Write(const void* data, std::size_t size);
    int Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // fsync, rename over the target, fsync the folder. After a failure the target is unchanged.
    int Commit();
    // Removes the temporary file; the target is unchanged.
    void Discard();

    const std::string& TemporaryPath() const { return temp_; }

private:
    static constexpr std::size_t kWriteBackStretch = 8u << 20;

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;  // first write error, reported again by Commit
    std::size_t written_ = 0;
    std::size_t writtenBack_ = 0;  // bytes whose write-back Write has started
};

// One-shot form: replaces the file at `posixPath` with `bytes`.
int ReplaceFileContents(const std::string& posixPath, std::string_view bytes, mode_t modeIfNew = 0644);

// fsync of the folder holding `posixPath` (so that a rename or creation in it is durable).
int SyncParentFolder(const std::string& posixPath);

}  // namespace Lodestar::Files
