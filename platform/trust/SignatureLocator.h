// SignatureLocator: finds the signature a signed file carries and the bytes that signature covers,
// without interpreting the signature itself.
//
//  - A PE image (Windows executable or library) carries an Authenticode signature: a PKCS#7
//    SignedData in the one entry of its certificate table (the security directory of the optional
//    header). The image hash covers every byte before the table except the checksum field and the
//    certificate-table directory entry.
//  - A cabinet carries one after its last byte (at cbCabinet), named by the 20-byte signature header
//    in the cabinet header's reserved area. The image hash covers the cabinet except the fields that
//    signing writes: reserved1, iCabinet, the reserve sizes and the first 16 bytes of the reserve.
//  - Any other file may carry an appended signature (AppendedSignature.h); it covers the bytes before it.
//
// The locators take hostile input: every offset and length is checked against the file, nothing is
// read outside it, and a layout that leaves bytes where nobody checks them is refused (bytes after
// the certificate table or the cabinet's signature, a second certificate-table entry, non-zero
// padding after the signature, cabinet reserves that change how the cabinet is read). The
// signature range is the DER structure exactly, without its padding.
//
// Pure functions over a ByteSource; thread-safe as the source is. Failure: false and `error` says
// why in a sentence (for diagnostics and lodestar-sign verify-file); nothing throws except
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/trust/ByteSource.h"

namespace Lodestar::Trust {

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const ByteRange&) const = default;
};

enum class SignedFileKind { PeImage, Cabinet, Appended };

// "PE image", "cabinet", "appended signature".
const char* SignedFileKindName(SignedFileKind kind);

struct SignatureLocation {
    SignedFileKind kind = SignedFileKind::PeImage;
    ByteRange signature;             // the DER PKCS#7 SignedData
    std::vector<ByteRange> covered;  // in file order: the image hash's ranges, or the signed content
};

bool LocatePeSignature(const ByteSource& file, SignatureLocation& location, std::string& error);
bool LocateCabSignature(const ByteSource& file, SignatureLocation& location, std::string& error);

// By the file's first bytes ("MZ": PE image, "MSCF": cabinet), otherwise an appended signature.
bool LocateSignature(const ByteSource& file, SignatureLocation& location, std::string& error);

}  // namespace Lodestar::Trust
