// AppendedSignature: a signature at the end of a file that has no place of its own for one (a
// Linux program, a script, any data), in the layout the Linux kernel uses for signed modules:
//
//   content | PKCS#7 SignedData (DER, detached, over the content) | trailer (12 bytes) | marker
//
// The trailer is the kernel's module_signature: algorithm, hash, identifier type, signer length
// and key-identifier length (one byte each: 0, 0, 2 for PKCS#7, 0, 0), 3 zero bytes, and the
// signature's length as a big-endian 32-bit number. The marker is "~Module signature appended~\n".
// Unlike the kernel's own signatures, ours carry their certificate chain and signed attributes, so
// they pass the same signer, organisation, chain and pinned-root checks as embedded ones.
//
// Pure functions; thread-safe. Failure: false and `error` says why; nothing throws except
// std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

#include "platform/trust/ByteSource.h"
#include "platform/trust/SignatureLocator.h"

namespace Lodestar::Trust {

inline constexpr std::string_view kAppendedSignatureMarker = "~Module signature appended~\n";
inline constexpr std::size_t kAppendedTrailerSize = 12;

// The signature range and the content before it.
bool LocateAppendedSignature(const ByteSource& file, SignatureLocation& location, std::string& error);

// The bytes to append to `content` to sign it: a detached SHA-256 SignedData made with the private
// key in `keyPem` for the first certificate in `certificatesPem` (the others, its chain, travel in
// the signature), then the trailer and the marker.
bool MakeAppendedSignature(std::string_view content, const std::string& keyPem, const std::string& certificatesPem,
                           std::string& appended, std::string& error);

}  // namespace Lodestar::Trust
