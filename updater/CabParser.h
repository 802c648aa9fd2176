// CCabParser: unpacks a cabinet into one destination folder, as the EXTRACT_CAB_LOCAL command
// does. It is the extraction's callback (CabExtract.h): it reads the cabinet from a memory mapping
// (CFileMemMap, CCabReader) and is itself the content file every entry is written through.
//
// Each entry is written under its stored name: backslashes (and slashes) separate folders, which
// must already exist in the destination folder (none is created), and dates and attributes are not
// applied, except that an entry marked executable gets execute permission where it is readable.
// An existing file of the name is replaced by a new file (never written through, whatever it
// links to). A name that could leave the folder is refused, and the extraction fails at it: an
// empty name, an absolute one, one with a drive (':'), an empty, "." or ".." component, or one
// whose path meets a symbolic link (the destination folder itself may be one).
//
// Ownership: owns the mapping, the open folder and the file being written; everything is released
// when it goes away. One extraction at a time, on one thread. Failures are logged to the updater
// log (level 1): "Failed to load cab %s", "CreateFile failed: %d", "WriteFile failed: %d",
// "CloseHandle failed: %d", "Cabinet entry %s would be written outside the destination folder".
#pragma once

#include <string>

#include "updater/CabExtract.h"
#include "updater/FileMemMap.h"

namespace NArchive::NCab {

class CCabParser : public IParserCallback, public NIO::IContentFile {
public:
    // `destinationFolder` in the system's path form.
    explicit CCabParser(std::wstring destinationFolder);
    ~CCabParser() override;
    CCabParser(const CCabParser&) = delete;
    CCabParser& operator=(const CCabParser&) = delete;

    // IParserCallback
    bool CabinetInfo(const NCab::CabinetInfo& cabinet) override;
    NIO::ICabFile* OpenCabinet(const std::wstring& path) override;
    NIO::IContentFile* OpenContentFile(const ContentFileInfo& file) override;
    bool CloseContentFile(const ContentFileInfo& file, NIO::IContentFile& content) override;
    void Finished(bool result, int error) override { error_ = error; }

    // IContentFile: the entry being written.
    void Close() override;
    int Transfer(void* buffer, int bytes) override;
    std::int64_t Seek(std::int64_t distance, int origin) override;

    // libmspack's error code of the last extraction (MSPACK_ERR_*; 0: none).
    int LastError() const { return error_; }

private:
    NIO::CFileMemMap map_;
    std::wstring destination_;
    bool mapped_ = false;
    int folder_ = -1;
    int file_ = -1;
    int error_ = 0;
    bool closeFailed_ = false;
};

// Unpacks `cabinetPath` into `destinationFolder` (both in the system's path form).
bool ExtractCabinet(const std::wstring& cabinetPath, const std::wstring& destinationFolder);

}  // namespace NArchive::NCab
