// Zentra::Script::SignatureCheck: checks that a script text ends with the signature trailer of
// support/crypto/SignedText.h holding a valid ECDSA P-256 / SHA-256 signature, made with the
// system's signing key (support/crypto/BuiltInKeys.h), of every byte before the trailer.
//
// The JavaScript host runs it on the UTF-8 form of every script it adds while its "verify
// signature" switch is on. Pure function over the caller's text, any thread (the host calls it on
// the script host thread). Failure: false with a diagnostic (file "SignatureCheck"): level 4 for a
// text too short for a trailer, an unusable key or content and a signature that is not 128
// hexadecimal digits; level 3 "Signature Verification failed" for a signature that does not match.
#pragma once

#include <cstddef>

namespace Zentra::Script::SignatureCheck {

// On success `signedLength` is the length of the content before the trailer.
bool VerifySignature(const char* text, std::size_t length, std::size_t& signedLength);

}  // namespace Zentra::Script::SignatureCheck
