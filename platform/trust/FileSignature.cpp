/*
 * Checks a located signature: it reads and parses the PKCS#7 bytes, decides what the signers'
 * digests cover, then walks the signers in order. For an appended signature that is the file's
 * covered ranges; for Authenticode it is the SpcIndirectDataContent bytes, with the image hash
 * inside them compared against the file. Each signer is tried against organisation, countersigned
 * time, chain, signer info and, for Authenticode, the image hash computed once; the first to pass
 * returns a trusted verdict, otherwise the first refusal recorded is returned. The CheckSignedFile
 * overloads open the path and locate the signature first, turning each failure into an untrusted
 * verdict.
 */
#include "platform/trust/FileSignature.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/trust/ImageHash.h"
#include "platform/trust/OpenSslHandles.h"
#include "platform/trust/SignerVerification.h"

namespace Lodestar::Trust {
namespace {

using namespace detail;

// Checked before the buffer is allocated, so a large declared signature size cannot force a large
// allocation.
constexpr std::uint64_t kMaxSignatureSize = 16u << 20;
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";
constexpr const char* kSpcCabinetDataOid = "1.3.6.1.4.1.311.2.1.25";

SignatureVerdict Refuse(SignatureVerdict verdict, std::string reason) {
    verdict.trusted = false;
    verdict.reason = std::move(reason);
    return verdict;
}

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE { type OID, value ANY OPTIONAL },
//                                       messageDigest SEQUENCE { AlgorithmIdentifier, OCTET STRING } }
struct IndirectData {
    Asn1Object dataType;
    X509Algor digestAlgorithm;
    Asn1OctetString digest;
    // What the signers' message digests cover: the SEQUENCE's contents, without its tag and length.
    const unsigned char* signedBytes = nullptr;
    // signedBytes points into the parsed PKCS#7 message and is valid only while that message
    // lives.
    long signedSize = 0;
};

// Reads the header of a constructed SEQUENCE of definite length within [p, end).
bool EnterSequence(const unsigned char*& p, const unsigned char* end, const unsigned char*& contentEnd) {
    long length = 0;
    int tag = 0, tagClass = 0;
    if (p >= end) return false;
    // Any other result is refused, for example indefinite length (constructed plus 1) or a length
    // running past end (0x80 bit set), so contentEnd stays within [p, end].
    const int flags = ASN1_get_object(&p, &length, &tag, &tagClass, end - p);
    if (flags != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || tagClass != V_ASN1_UNIVERSAL) return false;
    contentEnd = p + length;
    return true;
}

bool ParseIndirectData(const ASN1_STRING* sequence, IndirectData& out) {
    const unsigned char* p = sequence->data;
    const unsigned char* const end = sequence->data + sequence->length;
    const unsigned char *contentEnd = nullptr, *dataEnd = nullptr, *digestEnd = nullptr;
    // The outer SEQUENCE must fill the octets exactly; the signed bytes are its contents, starting
    // right after its header.
    if (!EnterSequence(p, end, contentEnd) || contentEnd != end) return false;
    out.signedBytes = p;
    out.signedSize = end - p;
    if (!EnterSequence(p, end, dataEnd)) return false;
    out.dataType.reset(d2i_ASN1_OBJECT(nullptr, &p, dataEnd - p));
    if (!out.dataType) return false;
    // Skipping to dataEnd ignores whatever value follows the type OID inside the data SEQUENCE.
    p = dataEnd;  // the value is not needed
    // messageDigest must end exactly at the end of the outer contents, so nothing can be appended
    // after it.
    if (!EnterSequence(p, end, digestEnd) || digestEnd != end) return false;
    out.digestAlgorithm.reset(d2i_X509_ALGOR(nullptr, &p, digestEnd - p));
    if (!out.digestAlgorithm) return false;
    out.digest.reset(d2i_ASN1_OCTET_STRING(nullptr, &p, digestEnd - p));
    // Nothing may follow the digest OCTET STRING inside messageDigest.
    return out.digest && p == digestEnd;
}

}  // namespace

SignatureVerdict CheckSignature(const ByteSource& file, const SignatureLocation& location, const TrustPolicy& policy) {
    SignatureVerdict base;
    base.located = true;
    base.kind = location.kind;
    // The OpenSSL error queue is cleared on entry, after parses that may fail and before each
    // return, so errors left by rejected input do not linger on this thread.
    ERR_clear_error();
    if (location.signature.size > kMaxSignatureSize) return Refuse(base, "the signature is larger than 16 MiB");
    std::vector<std::uint8_t> der(static_cast<std::size_t>(location.signature.size));
    if (!file.Read(location.signature.offset, der.data(), der.size())) {
        return Refuse(base, "the signature cannot be read");
    }
    const unsigned char* p = der.data();
    Pkcs7 message(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    // p must have moved over every byte: data after the PKCS#7 structure is refused, not ignored.
    if (!message || p != der.data() + der.size()) return Refuse(base, "the signature is not a PKCS#7 structure");
    if (!PKCS7_type_is_signed(message.get()) || message->d.sign == nullptr || message->d.sign->contents == nullptr) {
        return Refuse(base, "the signature is not PKCS#7 SignedData");
    }
    PKCS7_SIGNED* signedData = message->d.sign;
    const ASN1_OBJECT* contentType = signedData->contents->type;
    STACK_OF(X509)* bag = signedData->cert;

    // What the signers signed, and how to digest it.
    IndirectData indirect;
    ContentDigest content;
    if (location.kind == SignedFileKind::Appended) {
        // An appended signature must be detached SignedData of type data; its digest is then taken
        // over the covered ranges, the content before the signature.
        if (OBJ_obj2nid(contentType) != NID_pkcs7_data || PKCS7_get_detached(message.get()) == 0) {
            return Refuse(base, "the appended signature is not a detached signature over the file's content");
        }
        // The lambda captures by reference and is used only within this call, so file, location
        // and indirect outlive it.
        content = [&](const char* name, std::vector<std::uint8_t>& digest) {
            return ImageHash(file, location.covered, name, digest);
        };
    } else {
        Asn1Object spcIndirectData(OBJ_txt2obj(kSpcIndirectDataOid, 1));
        Asn1Object expectedType(
            OBJ_txt2obj(location.kind == SignedFileKind::PeImage ? kSpcPeImageDataOid : kSpcCabinetDataOid, 1));
        const ASN1_TYPE* other = signedData->contents->d.other;
        if (!spcIndirectData || !expectedType || OBJ_cmp(contentType, spcIndirectData.get()) != 0 || other == nullptr ||
            other->type != V_ASN1_SEQUENCE || !ParseIndirectData(other->value.sequence, indirect)) {
            ERR_clear_error();
            return Refuse(base, "the signed content is not Authenticode indirect data");
        }
        if (OBJ_cmp(indirect.dataType.get(), expectedType.get()) != 0) {
            return Refuse(base, std::string("the signature is not for a ") + SignedFileKindName(location.kind) +
                                    " (it signs data of type " + ObjectText(indirect.dataType.get()) + ")");
        }
        // For Authenticode the signers digest the SpcIndirectDataContent contents, not the file;
        // the file is tied in afterwards through the image hash held in that content.
        content = [&](const char* name, std::vector<std::uint8_t>& digest) {
            digest.resize(EVP_MAX_MD_SIZE);
            std::size_t size = 0;
            if (EVP_Q_digest(nullptr, name, nullptr, indirect.signedBytes,
                             static_cast<std::size_t>(indirect.signedSize), digest.data(), &size) != 1) {
                return false;
            }
            digest.resize(size);
            return true;
        };
    }

    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
    const int signerCount = signers != nullptr ? sk_PKCS7_SIGNER_INFO_num(signers) : 0;
    // With at least one signer, every iteration either returns or records a refusal, so
    // firstRefusal is set when the loop ends.
    if (signerCount <= 0) return Refuse(base, "the signature has no signer");
    std::optional<SignatureVerdict> firstRefusal;
    auto refuse = [&](SignatureVerdict verdict, std::string reason) {
        if (!firstRefusal) firstRefusal = Refuse(std::move(verdict), std::move(reason));
    };
    // The image hash depends only on the file and the indirect data, shared by every signer, so
    // later signers reuse the cached result and its problem text.
    std::optional<bool> imageHashMatches;  // computed once, for the first signer that gets that far
    std::string imageHashProblem;
    for (int i = 0; i < signerCount; ++i) {
        PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, i);
        SignatureVerdict verdict = base;
        X509* certificate =
            X509_find_by_issuer_and_serial(bag, signer->issuer_and_serial->issuer, signer->issuer_and_serial->serial);
        if (certificate == nullptr) {
            refuse(verdict, "the signer's certificate is not in the signature");
            continue;
        }
        verdict.signer = SubjectText(certificate);
        verdict.organisation = DisplayName(certificate);

        // The organisation, the signing time, the chain at that time, then the signature itself.
        if (std::find(policy.organisations.begin(), policy.organisations.end(), verdict.organisation) ==
            policy.organisations.end()) {
            refuse(verdict, "the signer's organisation \"" + verdict.organisation + "\" is not accepted");
            continue;
        }
        std::string why;
        if (!CountersignedTime(signer, bag, policy, verdict.signingTime, verdict.timeSource, why)) {
            refuse(verdict, why);
            continue;
        }
        // The chain is checked at the countersigned time when there is one, otherwise at the
        // current time.
        const std::time_t at =
            verdict.signingTime ? static_cast<std::time_t>(*verdict.signingTime) : std::time(nullptr);
        CertificateStore anchors = PinnedAnchors({bag}, policy);
        ChainOutcome chain;
        if (!anchors) {
            refuse(verdict, "out of memory");
            continue;
        }
        const bool chained = VerifyChain(certificate, bag, anchors.get(), at, ChainUsage::CodeSigning, chain, why);
        // Stored before the outcome is tested, so a refused verdict still reports the root the
        // chain reached.
        verdict.rootThumbprint = chain.rootThumbprint;
        if (!chained) {
            refuse(verdict, why);
            continue;
        }
        // Verifies the signer's signature over its signed attributes, using content to digest what
        // was signed.
        if (!VerifySignerInfo(signer, certificate, contentType, content, why)) {
            refuse(verdict, why);
            continue;
        }
        // Appended signatures were already tied to the file by the detached digest; only
        // Authenticode needs the separate image-hash comparison.
        if (location.kind != SignedFileKind::Appended) {
            if (!imageHashMatches) {
                std::vector<std::uint8_t> digest;
                const char* name = AcceptedDigest(indirect.digestAlgorithm->algorithm, imageHashProblem);
                if (name != nullptr && !ImageHash(file, location.covered, name, digest)) {
                    imageHashProblem = "the file cannot be read";
                }
                // A match needs an accepted digest, a successful read, equal lengths and equal
                // bytes; a SHA-256 hash must be 32 bytes on both sides.
                imageHashMatches = name != nullptr && imageHashProblem.empty() &&
                                   static_cast<std::size_t>(indirect.digest->length) == digest.size() &&
                                   std::memcmp(indirect.digest->data, digest.data(), digest.size()) == 0;
                if (!*imageHashMatches && imageHashProblem.empty()) {
                    imageHashProblem =
                        "the file's image hash does not match the signed hash (the file was changed after signing)";
                }
            }
            if (!*imageHashMatches) {
                refuse(verdict, imageHashProblem);
                continue;
            }
        }
        verdict.trusted = true;
        ERR_clear_error();
        return verdict;
    }
    ERR_clear_error();
    return *firstRefusal;
}

SignatureVerdict CheckSignedFile(const ByteSource& file, const TrustPolicy& policy) {
    SignatureLocation location;
    std::string error;
    if (!LocateSignature(file, location, error)) return Refuse(SignatureVerdict{}, error);
    return CheckSignature(file, location, policy);
}

SignatureVerdict CheckSignedFile(const std::string& posixPath, const TrustPolicy& policy) {
    int error = 0;
    const auto file = FileSource::Open(posixPath, error);
    if (!file) return Refuse(SignatureVerdict{}, "the file cannot be read: " + std::string(std::strerror(error)));
    return CheckSignedFile(*file, policy);
}

}  // namespace Lodestar::Trust
