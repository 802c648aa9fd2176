// The signature of a cabinet and the ranges of its Authenticode image hash.
//
// A signed cabinet has the reserve flag set and a 20-byte header reserve (cbCFHeader = 20, no
// folder or data reserves): 4 bytes, the signature's offset and size (32-bit little-endian), then 8
// bytes. The signature starts at cbCabinet and ends the file.
#include "platform/trust/SignatureLocator.h"
#include "platform/trust/SourceReading.h"

namespace Lodestar::Trust {
namespace {

constexpr std::uint16_t kReservePresent = 0x0004;
constexpr std::uint16_t kSignatureReserveSize = 20;
constexpr std::uint64_t kSignedHeaderSize = 60;  // 36 fixed bytes, 4 reserve sizes, 20 reserve bytes

}  // namespace

bool LocateCabSignature(const ByteSource& file, SignatureLocation& location, std::string& error) {
    using detail::Fail;
    using detail::ReadU16;
    using detail::ReadU32;
    std::uint32_t signature = 0, cabinetSize = 0;
    std::uint16_t flags = 0;
    if (!ReadU32(file, 0, signature) || signature != 0x4643534D) return Fail(error, "not a cabinet");  // "MSCF"
    if (!ReadU32(file, 8, cabinetSize) || !ReadU16(file, 30, flags))
        return Fail(error, "the cabinet header is truncated");
    if ((flags & kReservePresent) == 0)
        return Fail(error, "the cabinet has no reserved header area (it is not signed)");
    std::uint16_t headerReserve = 0;
    std::uint8_t folderReserve = 0, dataReserve = 0;
    std::uint32_t signatureOffset = 0, signatureSize = 0;
    if (!ReadU16(file, 36, headerReserve) || !file.Read(38, &folderReserve, 1) || !file.Read(39, &dataReserve, 1) ||
        !ReadU32(file, 44, signatureOffset) || !ReadU32(file, 48, signatureSize)) {
        return Fail(error, "the cabinet header is truncated");
    }
    // The reserve sizes are not covered by the hash and change how the rest is read: only the
    // layout signing produces is accepted.
    if (headerReserve != kSignatureReserveSize || folderReserve != 0 || dataReserve != 0) {
        return Fail(error, "the cabinet's reserved area is not a signature header");
    }
    if (cabinetSize < kSignedHeaderSize || signatureOffset != cabinetSize || signatureSize == 0) {
        return Fail(error, "the cabinet's signature does not follow the cabinet");
    }
    const std::uint64_t signatureEnd = static_cast<std::uint64_t>(signatureOffset) + signatureSize;
    if (signatureEnd > file.Size()) return Fail(error, "the cabinet's signature lies outside the file");
    if (signatureEnd != file.Size()) return Fail(error, "bytes follow the cabinet's signature");
    ByteRange der;
    if (!detail::FindDerSignature(file, {signatureOffset, signatureSize}, 7, der, error)) return false;

    location.kind = SignedFileKind::Cabinet;
    location.signature = der;
    // "MSCF"; cbCabinet to setID; the last 4 reserve bytes and everything after the header.
    location.covered = {{0, 4}, {8, 26}, {56, cabinetSize - 56}};
    return true;
}

}  // namespace Lodestar::Trust
