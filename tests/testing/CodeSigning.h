// Test support: code-signing material made at test time and signed files made with the real
// signing tools. Certificates and keys come from OpenSSL (roots, intermediates, code-signing and
// time-stamping certificates with any validity); PE images and cabinets are signed by the
// osslsigncode program, with an RFC 3161 time stamp from its own time-stamping authority or a
// PKCS #9 countersignature from LegacyTimeStampServer; cabinets are made by gcab.
//
// The test program defines LODESTAR_OSSLSIGNCODE_PROGRAM and LODESTAR_GCAB_PROGRAM (the library
// lodestar_testing_signing does). Failures are gtest failures; nothing throws except std::bad_alloc.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/testing/TempRoot.h"

namespace Lodestar::Testing {

// A certificate and its private key, as PEM texts.
struct Credential {
    std::string certificatePem;
    std::string keyPem;
};

enum class CertificateUse { Root, Intermediate, CodeSigning, TimeStamping, ServerAuth };

struct CertificateSpec {
    std::string commonName;
    std::string organisation;  // empty: none
    CertificateUse use = CertificateUse::CodeSigning;
    std::time_t notBefore = 0;  // 0: an hour ago
    std::time_t notAfter = 0;   // 0: in a year
};

// Issued by `issuer`; self-signed when `issuer` is null. EC P-256 keys.
Credential MakeCredential(const CertificateSpec& spec, const Credential* issuer);
// From PEM files (the demo material under examples/keys/).
Credential LoadCredential(const std::string& certificatePath, const std::string& keyPath);
std::array<std::uint8_t, 20> ThumbprintOf(const Credential& credential);

// Midnight UTC of that day.
std::time_t UtcDay(int year, int month, int day);

// A PE image and a cabinet to sign (no signature yet).
std::string UnsignedPe(const TempRoot& root, const std::string& name, std::size_t extraBytes = 0);
std::string UnsignedCabinet(const TempRoot& root, const std::string& name);

enum class TimeStampKind { None, Rfc3161, Pkcs9 };

struct SigningRequest {
    const Credential* signer = nullptr;
    std::vector<const Credential*> chain;  // after the signer, in order up to (optionally) the root
    std::string digest = "sha256";
    TimeStampKind stamp = TimeStampKind::None;
    const Credential* authority = nullptr;  // the time-stamping certificate
    std::vector<const Credential*> authorityChain;
    std::time_t stampTime = 0;
    std::string timeStampUrl;  // for Pkcs9: a LegacyTimeStampServer's Url()
};

// Signs `input` into a new file `output` (under `root`) with osslsigncode; returns its path, or ""
// with a gtest failure.
std::string SignFile(const TempRoot& root, const std::string& input, const std::string& output,
                     const SigningRequest& request);

// Writes a PEM file under `root` holding the certificates in order; returns its path.
std::string WriteCertificates(const TempRoot& root, const std::string& name,
                              const std::vector<const Credential*>& certificates);

// A loopback HTTP server speaking the legacy Authenticode time-stamp protocol: it answers each
// request (base64 DER naming the signature to stamp) with base64 DER SignedData whose signer, the
// authority, signs that signature with a signing-time attribute of `stampTime`. With
// `signWrongBytes` it signs other bytes instead (a forged countersignature).
// Threads: its own server thread, ended by the destructor.
class LegacyTimeStampServer {
public:
    LegacyTimeStampServer(Credential authority, std::vector<Credential> chain, std::time_t stampTime,
                          bool signWrongBytes = false);
    ~LegacyTimeStampServer();
    LegacyTimeStampServer(const LegacyTimeStampServer&) = delete;
    LegacyTimeStampServer& operator=(const LegacyTimeStampServer&) = delete;

    std::string Url() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Lodestar::Testing
