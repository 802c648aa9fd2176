// NBoot::NSignatureCheck: the updater's signature checks. VerifySignature is the document check:
// an update file must end with the signature trailer of SignedText.h holding a valid ECDSA P-256
// signature, made with the system's signing key (BuiltInKeys.h), over the SHA-256 digest of every
// byte before the trailer.
//
// Pure function over the caller's bytes, any thread. Failure: false, with a level-1 diagnostic
// (file "SignatureCheck"): the document is too short for a trailer, its signature is not 128
// hexadecimal digits ("Unable to convert hex string into binary"), or the signature does not match
// ("File Signature Verification failed").
#pragma once

#include <cstddef>
#include <cstdint>

namespace NBoot::NSignatureCheck {

// On success `signedLength` is the length of the content before the trailer; the caller processes
// only that much.
bool VerifySignature(const std::uint8_t* bytes, std::size_t length, std::size_t& signedLength);

}  // namespace NBoot::NSignatureCheck
