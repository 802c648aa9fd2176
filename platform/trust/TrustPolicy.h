// TrustPolicy: whose signatures a file check accepts, and SignatureVerdict: what a check found.
//
// A signature is trusted when one of its signers' certificates bears an accepted organisation (the
// certificate's display name: its first common name, or failing that its first organisational
// unit, organisation or e-mail address; compared exactly), chains for code signing to a root
// whose SHA-1 thumbprint is pinned, at the signing time of a verified countersignature or else
// now, and signed the file as it is. Nothing is revoked: revocation is not checked.
//
// Roots are found among the certificates a signature carries and, when it carries none that is
// pinned, in `rootFolder` (PEM files; the system's certificate folder in the built-in policy).
// Time stamps and countersignatures must chain, for time stamping, to a pinned root as well.
//
// Plain data; copy freely.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/trust/SignatureLocator.h"

namespace Lodestar::Trust {

using Thumbprint = std::array<std::uint8_t, 20>;

struct TrustPolicy {
    std::vector<std::string> organisations;  // UTF-8
    std::vector<Thumbprint> pinnedRoots;
    std::string rootFolder;  // empty: signatures must carry their root
};

struct SignatureVerdict {
    bool trusted = false;
    std::string reason;  // the first check that failed; empty when trusted

    // What the check learnt on the way, for diagnostics (empty when it did not get that far).
    bool located = false;
    SignedFileKind kind = SignedFileKind::PeImage;
    std::string signer;                       // subject of the signer's certificate (RFC 2253)
    std::string organisation;                 // its display name
    std::string rootThumbprint;               // SHA-1 of the chain's root, upper-case hexadecimal
    std::optional<std::int64_t> signingTime;  // seconds since 1970 from a verified countersignature
    std::string timeSource;                   // "RFC 3161 time stamp" or "PKCS #9 countersignature"; empty: checked now
};

// Upper-case hexadecimal.
std::string ThumbprintText(const Thumbprint& thumbprint);

// "2026-01-31T12:00:00Z".
std::string UtcTimeText(std::int64_t seconds);

}  // namespace Lodestar::Trust
