// Cabinet (CAB) extraction over libmspack: the cabinet is read through a reader object the
// callback supplies (CCabParser reads it from a memory mapping), and every file in it is written
// through a content-file object the callback opens for it. MSZIP, LZX, Quantum and stored folders
// are decoded; data-block checksums are checked.
//
//   NIO::IFile         what libmspack's file handles point to: Close, Transfer (read for a
//                      reader, write for a writer; the byte count or -1), Seek (distance, origin
//                      SEEK_SET/SEEK_CUR/SEEK_END; the new position or -1)
//   NIO::ICabFile      a cabinet being read; Close releases (deletes) it
//   NIO::IContentFile  a file being written; Close ends that file (the object lives on)
//   IParserCallback    decides and supplies: CabinetInfo (accept the cabinet?), OpenCabinet,
//                      OpenContentFile (null refuses the entry), CloseContentFile, Finished
//
// Extract opens the cabinet, asks CabinetInfo (only the first cabinet of a set is offered: one
// whose index in its set is not 0, or that continues a previous cabinet, is refused without
// asking), then extracts its files in order. A file that continues into a next cabinet, a refused
// or failed file, a write error or corrupt data ends the extraction at that file; files already
// written stay. Finished always hears the result and libmspack's error code (MSPACK_ERR_*).
//
// Ownership: the caller owns the callback; Extract owns the decompressor and closes every file it
// opened on every path. Threads: the calling thread; independent extractions may run at once.
// Failure: false; messages go to the updater log (libmspack's own at level 3). Nothing throws.
#pragma once

#include <cstdint>
#include <string>

namespace NArchive::NCab {
namespace NIO {

class IFile {
public:
    virtual void Close() = 0;
    virtual int Transfer(void* buffer, int bytes) = 0;
    virtual std::int64_t Seek(std::int64_t distance, int origin) = 0;

protected:
    virtual ~IFile() = default;
};

class ICabFile : public IFile {};
class IContentFile : public IFile {};

// Reads a cabinet held in memory (`base`, `size`, which must outlive it). Seeking past the end
// fails; Close deletes the reader.
class CCabReader : public ICabFile {
public:
    CCabReader(const std::uint8_t* base, std::uint64_t size) : base_(base), size_(size) {}
    void Close() override { delete this; }
    int Transfer(void* buffer, int bytes) override;
    std::int64_t Seek(std::int64_t distance, int origin) override;

private:
    ~CCabReader() override = default;

    const std::uint8_t* base_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

}  // namespace NIO

struct CabinetInfo {
    unsigned setId = 0;
    unsigned setIndex = 0;
    bool continuesPrevious = false;
    bool continuesInNext = false;
};

// One file of the cabinet: its stored name (bytes as stored; UTF-8 when `utf8Name`, else
// ISO-8859-1), uncompressed size and attributes (MSCAB_ATTRIB_*).
struct ContentFileInfo {
    std::string name;
    bool utf8Name = false;
    std::uint32_t size = 0;
    int attributes = 0;
};

class IParserCallback {
public:
    virtual bool CabinetInfo(const CabinetInfo& cabinet) = 0;
    virtual NIO::ICabFile* OpenCabinet(const std::wstring& path) = 0;
    virtual NIO::IContentFile* OpenContentFile(const ContentFileInfo& file) = 0;
    // False when the file could not be completed (it counts as a failed file).
    virtual bool CloseContentFile(const ContentFileInfo& file, NIO::IContentFile& content) = 0;
    virtual void Finished(bool result, int error) = 0;

protected:
    virtual ~IParserCallback() = default;
};

// Extracts every file of the cabinet `cabinetPath` (the system's path form) through `callback`.
bool Extract(const std::wstring& cabinetPath, IParserCallback& callback);

}  // namespace NArchive::NCab
