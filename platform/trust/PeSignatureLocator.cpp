// The certificate table of a PE image and the ranges of its Authenticode image hash.
#include "platform/trust/SignatureLocator.h"
#include "platform/trust/SourceReading.h"

namespace Lodestar::Trust {
namespace {

constexpr std::uint32_t kSecurityDirectory = 4;  // the certificate table's data-directory index
constexpr std::uint16_t kWinCertRevision2 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
constexpr std::uint64_t kWinCertHeaderSize = 8;  // dwLength, wRevision, wCertificateType

}  // namespace

bool LocatePeSignature(const ByteSource& file, SignatureLocation& location, std::string& error) {
    using detail::Fail;
    using detail::ReadU16;
    using detail::ReadU32;
    std::uint16_t magic = 0;
    std::uint32_t peOffset = 0, peSignature = 0;
    // The DOS header's "MZ" magic, read little-endian as 0x5A4D; its field at 0x3C gives the
    // offset of the PE signature.
    if (!ReadU16(file, 0, magic) || magic != 0x5A4D) return Fail(error, "not a PE image");
    if (!ReadU32(file, 0x3C, peOffset) || !ReadU32(file, peOffset, peSignature) || peSignature != 0x00004550) {
        return Fail(error, "not a PE image: no PE header");
    }
    // The COFF file header follows the 4-byte PE signature and is 20 bytes long; its
    // optional-header size field is at offset 16.
    const std::uint64_t fileHeader = static_cast<std::uint64_t>(peOffset) + 4;
    const std::uint64_t optional = fileHeader + 20;
    std::uint16_t optionalSize = 0, optionalMagic = 0;
    if (!ReadU16(file, fileHeader + 16, optionalSize) || !ReadU16(file, optional, optionalMagic)) {
        return Fail(error, "the PE header is truncated");
    }
    std::uint64_t countField = 0, directories = 0;
    // The count and directory offsets are relative to the optional header and differ by 16 between
    // PE32 and PE32+.
    if (optionalMagic == 0x10B) {  // PE32
        countField = 92;
        directories = 96;
    } else if (optionalMagic == 0x20B) {  // PE32+
        countField = 108;
        directories = 112;
    } else {
        return Fail(error, "the PE optional header has an unknown magic number");
    }
    // The checksum field sits 64 bytes into the optional header in both formats, and is left out
    // of the hash.
    const std::uint64_t checksumField = optional + 64;
    const std::uint64_t entryField = optional + directories + 8 * kSecurityDirectory;
    std::uint32_t directoryCount = 0, tableOffset = 0, tableSize = 0;
    // The directory count must exceed 4, and entry 4 must lie within the declared optional-header
    // size; for PE32+ that needs 112 + 40 = 152 bytes.
    if (!ReadU32(file, optional + countField, directoryCount) || directoryCount <= kSecurityDirectory ||
        directories + 8 * (kSecurityDirectory + 1) > optionalSize) {
        return Fail(error, "the PE image has no certificate table entry (it is not signed)");
    }
    if (!ReadU32(file, entryField, tableOffset) || !ReadU32(file, entryField + 4, tableSize)) {
        return Fail(error, "the PE header is truncated");
    }
    if (tableOffset == 0 || tableSize == 0)
        return Fail(error, "the PE image has no certificate table (it is not signed)");
    // The table is data at a file offset (not an address), after every header field the hash skips.
    const std::uint64_t tableEnd = static_cast<std::uint64_t>(tableOffset) + tableSize;
    // The table must start after the security directory entry, so the last covered range below
    // cannot have a negative size.
    if (tableOffset < entryField + 8 || tableEnd > file.Size()) {
        return Fail(error, "the PE certificate table lies outside the image");
    }
    if (tableEnd != file.Size()) return Fail(error, "bytes follow the PE certificate table");

    // One WIN_CERTIFICATE holding PKCS#7 SignedData; only alignment padding may follow it.
    std::uint32_t entryLength = 0;
    std::uint16_t revision = 0, type = 0;
    if (!ReadU32(file, tableOffset, entryLength) || !ReadU16(file, tableOffset + 4, revision) ||
        !ReadU16(file, tableOffset + 6, type)) {
        return Fail(error, "the PE certificate table is truncated");
    }
    // The entry must be longer than its 8-byte header and fit in the table.
    if (entryLength <= kWinCertHeaderSize || entryLength > tableSize) {
        return Fail(error, "the PE certificate table entry has a wrong length");
    }
    // Fewer than 8 bytes may follow the entry as alignment padding; 8 or more would leave room for
    // a second entry.
    if (tableSize - entryLength >= 8) return Fail(error, "the PE certificate table holds more than one entry");
    if (revision != kWinCertRevision2 || type != kWinCertTypePkcsSignedData) {
        return Fail(error, "the PE certificate table entry is not a PKCS#7 signature");
    }
    ByteRange der;
    // The DER search may leave at most 7 zero bytes after the structure, matching the padding
    // allowed above.
    const ByteRange blob{tableOffset + kWinCertHeaderSize, tableSize - kWinCertHeaderSize};
    if (!detail::FindDerSignature(file, blob, 7, der, error)) return false;
    // The DER structure must also end within the entry's own length, not merely within the table.
    if (der.offset + der.size > static_cast<std::uint64_t>(tableOffset) + entryLength) {
        return Fail(error, "the PE certificate table entry has a wrong length");
    }

    location.kind = SignedFileKind::PeImage;
    location.signature = der;
    // The hash skips the checksum and the security directory entry, and stops at the table. With
    // PE32+ and the PE signature at 0x80: checksum 0xD8, entry 0x128, giving {0, 0xD8}, {0xDC,
    // 0x4C}, {0x130, tableOffset - 0x130}.
    location.covered = {{0, checksumField},
                        {checksumField + 4, entryField - (checksumField + 4)},
                        {entryField + 8, tableOffset - (entryField + 8)}};
    return true;
}

}  // namespace Lodestar::Trust
