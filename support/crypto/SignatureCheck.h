// NBoot::NSignatureCheck: the updater's signature checks.
//
// VerifySignature is the document check: an update file must end with the signature trailer of
// SignedText.h holding a valid ECDSA P-256 signature, made with the system's signing key
// (BuiltInKeys.h), over the SHA-256 digest of every byte before the trailer. Pure function over
// the caller's bytes, any thread. Failure: false, with a level-1 diagnostic (file
// "SignatureCheck"): the document is too short for a trailer, its signature is not 128
// hexadecimal digits ("Unable to convert hex string into binary"), or the signature does not match
// ("File Signature Verification failed").
//
// VerifyFileSignature is the file check: an executable, a cabinet or a program with an appended
// signature must be signed by an accepted organisation under a pinned root, for code signing, at
// its countersigned signing time (or now), and unchanged since (platform/trust/FileSignature.h
// with the built-in policy of BuiltInKeys.h). Reads the file; any thread. Failure: false, with a
// level-1 diagnostic naming the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/trust/FileSignature.h"

namespace NBoot::NSignatureCheck {

// On success `signedLength` is the length of the content before the trailer; the caller processes
// only that much.
bool VerifySignature(const std::uint8_t* bytes, std::size_t length, std::size_t& signedLength);

// `path` in the system's path form (backslashes allowed; platform/files/FilePath.h).
bool VerifyFileSignature(const wchar_t* path);

// The file check with what it found, for tools that show it. `posixPath` is a POSIX path.
Lodestar::Trust::SignatureVerdict CheckFileSignature(const std::string& posixPath);

// The accepted organisations and pinned roots built into the program; a root that a signature does
// not carry is looked for in the system's certificate folder.
const Lodestar::Trust::TrustPolicy& BuiltInTrustPolicy();

}  // namespace NBoot::NSignatureCheck
