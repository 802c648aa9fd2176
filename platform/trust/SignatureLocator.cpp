/*
 * Dispatches a file to the PE, cabinet or appended-signature locator by its first bytes, names the
 * signed file kinds, and provides the DER extent search the locators share. Files shorter than
 * four bytes are read in full, and anything not starting with "MZ" or "MSCF" goes to the appended
 * locator.
 */
#include "platform/trust/SignatureLocator.h"

#include <cstring>

#include "platform/trust/AppendedSignature.h"
#include "platform/trust/SourceReading.h"

namespace Lodestar::Trust {

const char* SignedFileKindName(SignedFileKind kind) {
    switch (kind) {
    case SignedFileKind::PeImage:
        return "PE image";
    case SignedFileKind::Cabinet:
        return "cabinet";
    case SignedFileKind::Appended:
        return "appended signature";
    }
    return "unknown";
}

bool LocateSignature(const ByteSource& file, SignatureLocation& location, std::string& error) {
    char magic[4] = {};
    // A 3-byte file reads 3 bytes and can still match "MZ" but not "MSCF"; an empty file reads
    // nothing and goes to the appended locator.
    const std::size_t size = file.Size() < sizeof magic ? static_cast<std::size_t>(file.Size()) : sizeof magic;
    if (!file.Read(0, magic, size)) {
        error = "the file cannot be read";
        return false;
    }
    if (size >= 2 && std::memcmp(magic, "MZ", 2) == 0) return LocatePeSignature(file, location, error);
    if (size == 4 && std::memcmp(magic, "MSCF", 4) == 0) return LocateCabSignature(file, location, error);
    return LocateAppendedSignature(file, location, error);
}

namespace detail {

bool FindDerSignature(const ByteSource& file, ByteRange blob, std::uint64_t maxPadding, ByteRange& der,
                      std::string& error) {
    // Tag 0x30 (SEQUENCE), then a definite length: one byte below 0x80, or 0x81..0x84 and that many
    // big-endian length bytes.
    std::uint8_t header[6] = {};
    // Six bytes hold the tag, the length byte and at most four length bytes.
    const std::uint64_t available = blob.size < sizeof header ? blob.size : sizeof header;
    if (available < 2 || !file.Read(blob.offset, header, static_cast<std::size_t>(available)) || header[0] != 0x30) {
        error = "the signature is not a DER structure";
        return false;
    }
    std::uint64_t length = 0;
    std::uint64_t headerSize = 2;
    if (header[1] < 0x80) {
        length = header[1];
    } else {
        const unsigned count = header[1] & 0x7Fu;
        // count 0 is the indefinite form and is refused, and more than four length bytes are
        // refused, which keeps length below 2^32.
        if (count == 0 || count > 4 || 2 + count > available) {
            error = "the signature is not a DER structure";
            return false;
        }
        for (unsigned i = 0; i < count; ++i) length = (length << 8) | header[2 + i];
        headerSize += count;
    }
    // headerSize is at most available, itself at most blob.size, so the subtraction cannot
    // underflow.
    if (length > blob.size - headerSize) {
        error = "the signature's DER structure is longer than the space that holds it";
        return false;
    }
    der = {blob.offset, headerSize + length};
    // A 1000-byte blob starting 30 82 03 E0 has length 992 and headerSize 4, so der is 996 bytes
    // and 4 bytes of padding remain, all of which must be zero.
    const std::uint64_t padding = blob.size - der.size;
    std::uint8_t tail[8] = {};
    if (padding > maxPadding || padding > sizeof tail) {
        error = "bytes follow the signature's DER structure";
        return false;
    }
    if (padding > 0 && !file.Read(blob.offset + der.size, tail, static_cast<std::size_t>(padding))) {
        error = "the signature cannot be read";
        return false;
    }
    for (std::uint64_t i = 0; i < padding; ++i) {
        if (tail[i] != 0) {
            error = "bytes follow the signature's DER structure";
            return false;
        }
    }
    return true;
}

}  // namespace detail
}  // namespace Lodestar::Trust
