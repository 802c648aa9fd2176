// CFileMemMap: a whole file mapped read-only into memory, for reading a cabinet without copying it.
//
// Init opens an existing regular file for reading and maps all of it (private, read-only, with a
// hint that it is read front to back). The mapping and the file are released when the object goes
// away or Init runs again. A file that another process shortens while it is mapped makes reads
// past the new end fault, as with any mapping; the updater maps only files it was told to unpack.
//
// One owner, one thread at a time. Failure: Init answers false and logs to the updater log
// (level 1): "Failed to open the file: %d\n" (an errno value) or "Failed to map file to memory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace NArchive::NCab::NIO {

class CFileMemMap {
public:
    CFileMemMap() = default;
    ~CFileMemMap();
    CFileMemMap(const CFileMemMap&) = delete;
    CFileMemMap& operator=(const CFileMemMap&) = delete;

    // `posixPath` is a POSIX path.
    bool Init(const std::string& posixPath);

    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    void Release();

    int fd_ = -1;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace NArchive::NCab::NIO
