/*
 * Maps a whole regular file read-only. Init first drops any earlier mapping, then opens the file,
 * confirms with fstat that it is a regular file, and maps its full size privately. Release unmaps
 * the data, closes the descriptor and resets every field, so calling it again does nothing.
 */
#include "updater/FileMemMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/UpdaterLog.h"

namespace NArchive::NCab::NIO {

using NBoot::NXmlUpdater::kUpdaterLevelFailure;

CFileMemMap::~CFileMemMap() { Release(); }

void CFileMemMap::Release() {
    // munmap takes a non-const pointer, hence the cast.
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
}

bool CFileMemMap::Init(const std::string& posixPath) {
    Release();
    fd_ = ::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        UPD_LOG(kUpdaterLevelFailure, L"Failed to open the file: %d\n", errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        Release();
        UPD_LOG(kUpdaterLevelFailure, L"Failed to open the file: %d\n", error);
        return false;
    }
    // An empty file is never mapped; it counts as a mapping failure.
    void* view = st.st_size > 0 ? ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd_, 0)
                                : MAP_FAILED;
    if (view == MAP_FAILED) {
        Release();
        UPD_LOG(kUpdaterLevelFailure, L"Failed to map file to memory");
        return false;
    }
    ::madvise(view, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = static_cast<std::size_t>(st.st_size);
    return true;
}

}  // namespace NArchive::NCab::NIO
