// FileSignature: the file signature check. It finds the signature a file carries
// (SignatureLocator.h), checks it as Authenticode (PE images, cabinets) or as a detached PKCS#7
// signature (appended signatures) against a TrustPolicy, and says what it found.
//
// An Authenticode signature must be SignedData over SpcIndirectDataContent naming the file's kind
// (PE image or cabinet data) and holding the file's image hash; a signer must sign, over its signed
// attributes, the content type and the digest of that content. An appended signature must be
// detached SignedData over the bytes before it, with signed attributes. Digests are SHA-256,
// SHA-384 or SHA-512 (SHA-1 and MD5 are refused everywhere: they can be forged). The first signer
// that passes every check makes the verdict trusted; otherwise the verdict carries the first
// signer's first failure.
//
// Pure functions of the file and the policy, except that a check without a countersignature uses
// the current time and may read the policy's root folder. Thread-safe as the source is. Nothing
// throws except std::bad_alloc; every failure is a verdict that is not trusted, with its reason.
#pragma once

#include <string>

#include "platform/trust/ByteSource.h"
#include "platform/trust/SignatureLocator.h"
#include "platform/trust/TrustPolicy.h"

namespace Lodestar::Trust {

// A signature already located in `file`.
SignatureVerdict CheckSignature(const ByteSource& file, const SignatureLocation& location, const TrustPolicy& policy);

// Locates the signature, then checks it.
SignatureVerdict CheckSignedFile(const ByteSource& file, const TrustPolicy& policy);
SignatureVerdict CheckSignedFile(const std::string& posixPath, const TrustPolicy& policy);

}  // namespace Lodestar::Trust
