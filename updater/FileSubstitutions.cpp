/*
 * Answers two substitutions about one file. FVER reads the file's version resource and asks for
 * its root value, the fixed block. It then formats the file version's two double words as four
 * 16-bit numbers, and any failing step logs and gives kUnknownValue. FILE_EXISTS answers by
 * whether stat succeeds on the POSIX form of the path.
 */
#include "updater/FileSubstitutions.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "platform/files/FilePath.h"
#include "platform/version/PeVersionResource.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {
namespace {

// VS_FIXEDFILEINFO: signature, structure version, then the file version's high and low double words.
constexpr std::size_t kFixedFileInfoSize = 52;
// Byte offsets of the file version's high and low double words within the fixed block.
constexpr std::size_t kFileVersionMsOffset = 8;
constexpr std::size_t kFileVersionLsOffset = 12;

// Assembles a little-endian value byte by byte, whatever the host's order or alignment.
std::uint32_t ReadDword(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::wstring CFileVersionSubstitution::Substitute(const std::wstring& argument, CSubstitutionManager*) {
    const auto block = Lodestar::Version::ReadVersionResource(Lodestar::Files::ToPosixPath(argument));
    if (!block) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to get file version info for file: %s", argument);
        return kUnknownValue;
    }
    const auto fixed = Lodestar::Version::QueryVersionValue(*block, L"\\");
    if (!fixed) {
        UPD_LOG(kUpdaterLevelFailure, L"VerQueryValue failed for file: %s", argument);
        return kUnknownValue;
    }
    // A block shorter than the structure is refused before the fixed offsets are read.
    if (fixed->bytes.size() < kFixedFileInfoSize) {
        UPD_LOG(kUpdaterLevelFailure, L"Can't read version info for: %s", argument);
        return kUnknownValue;
    }
    const std::uint32_t ms = ReadDword(fixed->bytes.data() + kFileVersionMsOffset);
    const std::uint32_t ls = ReadDword(fixed->bytes.data() + kFileVersionLsOffset);
    return std::to_wstring(ms >> 16) + L"." + std::to_wstring(ms & 0xFFFF) + L"." + std::to_wstring(ls >> 16) + L"." +
           std::to_wstring(ls & 0xFFFF);
}

std::wstring CFileExistsSubstitution::Substitute(const std::wstring& argument, CSubstitutionManager*) {
    struct stat st {};
    // stat follows symbolic links, so a link whose target is missing answers FALSE.
    return ::stat(Lodestar::Files::ToPosixPath(argument).c_str(), &st) == 0 ? L"TRUE" : L"FALSE";
}

}  // namespace NBoot::NXmlUpdater
