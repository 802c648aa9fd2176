// Internal to platform/trust: the pieces of the file check that work on PKCS#7 signer
// information, certificate chains and countersignatures (FileSignature.cpp puts them in order).
// Single thread per call; failures are false with `error` set; nothing throws except
// std::bad_alloc.
#pragma once

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trust/OpenSslHandles.h"
#include "platform/trust/TrustPolicy.h"

namespace Lodestar::Trust::detail {

using namespace Lodestar::OpenSsl;

// The OpenSSL name of an accepted digest algorithm ("SHA256", "SHA384", "SHA512"); nullptr for
// any other, with `error` naming it.
const char* AcceptedDigest(const ASN1_OBJECT* algorithm, std::string& error);

std::string ObjectText(const ASN1_OBJECT* object);
Thumbprint CertificateThumbprint(X509* certificate);
std::string SubjectText(X509* certificate);
std::string DisplayName(X509* certificate);

// Computes the digest, named by its OpenSSL name, of the content a signer signed.
using ContentDigest = std::function<bool(const char* digestName, std::vector<std::uint8_t>& digest)>;

// Checks `signer`'s signed attributes: a content type equal to `contentType` (when given), a
// message digest equal to the content's, and the signature over them made with `certificate`'s key.
bool VerifySignerInfo(PKCS7_SIGNER_INFO* signer, X509* certificate, const ASN1_OBJECT* contentType,
                      const ContentDigest& content, std::string& error);

// Trust anchors: the self-signed certificates with pinned thumbprints among `bags`, or, when there
// is none, in the policy's root folder.
CertificateStore PinnedAnchors(const std::vector<const STACK_OF(X509) *>& bags, const TrustPolicy& policy);

enum class ChainUsage { CodeSigning, TimeStamping };

struct ChainOutcome {
    std::string rootThumbprint;  // of the chain's top when it is self-signed (also on failure)
};

// Builds and verifies `leaf`'s chain at `at` through `untrusted` to `anchors`, for `usage`.
bool VerifyChain(X509* leaf, STACK_OF(X509) * untrusted, X509_STORE* anchors, std::time_t at, ChainUsage usage,
                 ChainOutcome& outcome, std::string& error);

// The signing time of `signer` from its first countersignature (an RFC 3161 time stamp or a PKCS #9
// countersignature) after verifying it; nullopt when it has none. False when one is present but
// does not verify.
bool CountersignedTime(PKCS7_SIGNER_INFO* signer, const STACK_OF(X509) * bag, const TrustPolicy& policy,
                       std::optional<std::int64_t>& time, std::string& source, std::string& error);

}  // namespace Lodestar::Trust::detail
