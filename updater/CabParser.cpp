/*
 * Unpacks a cabinet into one destination folder as the extraction callback. It maps the cabinet
 * file once and hands out memory readers over that mapping. It is also the content file for every
 * entry, so file_ allows only one open entry at a time. Entry names are decoded, split into
 * components and walked with openat from a destination descriptor opened once, refusing symbolic
 * links on the way; the leaf is removed and created anew exclusively. Close records a failed close
 * in closeFailed_, which CloseContentFile reads back, and the destructor releases both
 * descriptors.
 */
#include "updater/CabParser.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/files/FilePath.h"
#include "platform/text/Utf.h"
#include "updater/UpdaterLog.h"

namespace NArchive::NCab {
namespace {

using NBoot::NXmlUpdater::kUpdaterLevelFailure;

// The stored name as text: UTF-8 when it is valid UTF-8, otherwise each byte is one character
// (ISO-8859-1, as cabinets without the UTF-8 flag store names).
std::wstring DecodeName(const ContentFileInfo& file) {
    // UTF-8 is tried whatever the utf8Name flag says. For example, bytes C3 A9 decode as é, while
    // a lone E9 is not valid UTF-8 and is widened byte by byte to U+00E9.
    if (auto text = Lodestar::Text::TryUtf8ToWide(file.name)) return *text;
    std::wstring widened;
    for (const unsigned char c : file.name) widened.push_back(static_cast<wchar_t>(c));
    return widened;
}

// The name's folder components and file name, or nothing when the name could leave the folder.
std::optional<std::vector<std::string>> SafeComponents(const std::wstring& name) {
    // For example, "a\b/c.txt" gives {"a", "b", "c.txt"}. "/x" fails on its empty first part, and
    // "a//b" or "a/" fail on an empty part.
    if (name.empty() || name.find(L':') != std::wstring::npos) return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find_first_of(L"\\/", start);
        const std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part.empty() || part == L"." || part == L"..") return std::nullopt;
        components.push_back(Lodestar::Text::WideToUtf8(part));
        if (end == std::wstring::npos) return components;
        start = end + 1;
    }
}

}  // namespace

CCabParser::CCabParser(std::wstring destinationFolder) : destination_(std::move(destinationFolder)) {}

CCabParser::~CCabParser() {
    if (file_ >= 0) ::close(file_);
    if (folder_ >= 0) ::close(folder_);
}

// Every cabinet is accepted; Extract has already refused any that is not first in its set.
bool CCabParser::CabinetInfo(const NCab::CabinetInfo&) { return true; }

NIO::ICabFile* CCabParser::OpenCabinet(const std::wstring& path) {
    // The mapping is made on the first call and reused. Each call still returns a new reader,
    // which deletes itself when closed.
    if (!mapped_) {
        if (!map_.Init(Lodestar::Files::ToPosixPath(path))) {
            UPD_LOG(kUpdaterLevelFailure, L"Failed to load cab %s", path);
            return nullptr;
        }
        mapped_ = true;
    }
    // If allocation fails the result is null, which Extract treats as a failed open.
    return new (std::nothrow) NIO::CCabReader(map_.Data(), map_.Size());
}

NIO::IContentFile* CCabParser::OpenContentFile(const ContentFileInfo& file) {
    // Refuses while an earlier entry's file is still open.
    if (file_ >= 0) return nullptr;
    const std::wstring name = DecodeName(file);
    const auto components = SafeComponents(name);
    if (!components) {
        UPD_LOG(kUpdaterLevelFailure, L"Cabinet entry %s would be written outside the destination folder", name);
        return nullptr;
    }
    if (folder_ < 0) {
        // Opened on first use and kept for later entries. Without O_NOFOLLOW here, the destination
        // folder itself may be a link.
        folder_ = ::open(Lodestar::Files::ToPosixPath(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0) {
            UPD_LOG(kUpdaterLevelFailure, L"CreateFile failed: %d", errno);
            return nullptr;
        }
    }
    // Walk down the entry's folders without following a link, then replace the file itself.
    int parent = folder_;
    for (std::size_t i = 0; i + 1 < components->size(); ++i) {
        // O_NOFOLLOW makes a link fail with ELOOP, and a non-folder fails with ENOTDIR. errno is
        // saved before close can change it. Each intermediate descriptor is closed once the next
        // one is open; folder_ is never closed here.
        const int next = ::openat(parent, (*components)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (parent != folder_) ::close(parent);
        if (next < 0) {
            if (error == ELOOP || error == ENOTDIR) {
                UPD_LOG(kUpdaterLevelFailure, L"Cabinet entry %s would be written outside the destination folder",
                        name);
            } else {
                UPD_LOG(kUpdaterLevelFailure, L"CreateFile failed: %d", error);
            }
            return nullptr;
        }
        parent = next;
    }
    const char* leaf = components->back().c_str();
    // Removing first means an existing file or link at the name is replaced rather than written
    // through. A failure is left for the exclusive creation below to report.
    if (::unlinkat(parent, leaf, 0) != 0 && errno != ENOENT) {
        // A folder or something this process may not remove: the creation below reports it.
    }
    // The process umask still applies to these modes.
    const mode_t mode = (file.attributes & MSCAB_ATTRIB_EXEC) != 0 ? 0755 : 0644;
    // O_EXCL with O_NOFOLLOW fails if anything, a link included, is at the name again.
    file_ = ::openat(parent, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = errno;
    if (parent != folder_) ::close(parent);
    if (file_ < 0) {
        UPD_LOG(kUpdaterLevelFailure, L"CreateFile failed: %d", error);
        return nullptr;
    }
    // The parser itself is the content file.
    return this;
}

bool CCabParser::CloseContentFile(const ContentFileInfo&, NIO::IContentFile& content) {
    // Cleared first so only a failure from this Close, which sets the flag, counts.
    closeFailed_ = false;
    content.Close();
    return !closeFailed_;
}

void CCabParser::Close() {
    if (file_ < 0) return;
    if (::close(file_) != 0) {
        closeFailed_ = true;
        UPD_LOG(kUpdaterLevelFailure, L"CloseHandle failed: %d", errno);
    }
    // Reset even when close fails, so the descriptor is never closed twice.
    file_ = -1;
}

int CCabParser::Transfer(void* buffer, int bytes) {
    if (file_ < 0 || bytes < 0) return -1;
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    std::size_t left = static_cast<std::size_t>(bytes);
    // Loops over partial writes and retries on EINTR. A write of 0 bytes is logged as ENOSPC. The
    // result is the full count or -1.
    while (left > 0) {
        const ssize_t written = ::write(file_, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            UPD_LOG(kUpdaterLevelFailure, L"WriteFile failed: %d", written < 0 ? errno : ENOSPC);
            return -1;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return bytes;
}

std::int64_t CCabParser::Seek(std::int64_t distance, int origin) {
    if (file_ < 0) return -1;
    // origin is passed straight to lseek; CabExtract's Seek supplies SEEK_SET, SEEK_CUR or
    // SEEK_END.
    const off_t at = ::lseek(file_, static_cast<off_t>(distance), origin);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

bool ExtractCabinet(const std::wstring& cabinetPath, const std::wstring& destinationFolder) {
    // The parser lives only for this call, so its LastError cannot be read afterwards.
    CCabParser parser(destinationFolder);
    return Extract(cabinetPath, parser);
}

}  // namespace NArchive::NCab
