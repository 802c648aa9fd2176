/*
 * Checks PKCS#7 signer information for the trust checks: which digest algorithms are accepted,
 * whether a signer's signed attributes match the content and are signed by its certificate's key,
 * which pinned roots serve as trust anchors, and whether a certificate chain verifies at a given
 * time for a given use. CountersignedTime scans a signer's unsigned attributes and passes the
 * first countersignature to PkcsNineCountersignature or Rfc3161TimeStamp. Each of these checks
 * that the countersignature signs the signer's enc_digest and reads a time from it. It then
 * verifies the countersigner's chain at that time, to anchors built by PinnedAnchors. After each
 * OpenSSL call whose errors it has already turned into text, the code empties OpenSSL's error
 * queue, so no stale entry ends up in a later diagnostic. Thumbprints and times are also formatted
 * here as text.
 */
#include "platform/trust/SignerVerification.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace Lodestar::Trust {

// Each byte becomes two upper-case hex digits, high nibble first: 0x3A gives "3A", so a 20-byte
// thumbprint gives 40 characters.
std::string ThumbprintText(const Thumbprint& thumbprint) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const auto byte : thumbprint) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

// gmtime_r converts in UTC and is reentrant; 0 gives "1970-01-01T00:00:00Z". If the conversion
// fails or the text does not fit the 32-byte buffer, the decimal seconds are returned instead, so
// a diagnostic always gets some text.
std::string UtcTimeText(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    struct tm parts {};
    char text[32];
    if (gmtime_r(&t, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return std::to_string(seconds);
    }
    return text;
}

namespace detail {
namespace {

// No OpenSSL NID exists for this attribute type, so CountersignedTime turns the dotted text into
// an object with OBJ_txt2obj and compares attribute types to it with OBJ_cmp.
constexpr const char* kRfc3161TimeStampOid = "1.3.6.1.4.1.311.3.3.1";
// 1u << 20 is 1,048,576 bytes. Larger files in the root folder are skipped and never read into
// memory, and the limit also keeps the PEM size within the int that BIO_new_mem_buf takes.
constexpr std::uintmax_t kMaxRootFileSize = 1u << 20;

// Lets an early return set the reason and answer false in one statement.
bool Fail(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

// The most specific OpenSSL error queued, with its detail text; the queue is emptied.
std::string OpenSslReason() {
    // Each error popped overwrites `reason`, so the last one queued is what remains. When no
    // reason string is registered, "error N" with the numeric reason is used. The detail text is
    // appended only when ERR_TXT_STRING marks it as a string.
    std::string reason;
    const char* data = nullptr;
    int flags = 0;
    while (const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
        const char* text = ERR_reason_error_string(code);
        reason = text != nullptr ? text : "error " + std::to_string(ERR_GET_REASON(code));
        if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0') reason += std::string(" (") + data + ")";
    }
    return reason.empty() ? "unknown error" : reason;
}

// ASN1_TIME_to_tm accepts both UTCTime and GeneralizedTime. timegm reads the broken-down time as
// UTC, where mktime would apply the local zone.
bool ToSeconds(const ASN1_TIME* time, std::int64_t& seconds) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return false;
    seconds = static_cast<std::int64_t>(timegm(&parts));
    return true;
}

// A linear search for an exact 20-byte match among the pinned thumbprints.
bool IsPinned(const Thumbprint& thumbprint, const TrustPolicy& policy) {
    return std::find(policy.pinnedRoots.begin(), policy.pinnedRoots.end(), thumbprint) != policy.pinnedRoots.end();
}

// Uses the self-signed flag that OpenSSL caches among a certificate's extension flags; nothing
// here verifies the certificate's signature.
bool IsSelfSigned(X509* certificate) { return (X509_get_extension_flags(certificate) & EXFLAG_SS) != 0; }

// A copy of `bag` (empty when there is none) whose certificates the copy holds a reference to.
CertificateStack CopyBag(const STACK_OF(X509) * bag) {
    // Each certificate is pushed and then up-referenced, so freeing the copy drops only its own
    // references. A null `bag` gives an empty stack. If a push fails, nullptr is returned and the
    // partial copy's destructor releases the references already taken.
    CertificateStack copy(sk_X509_new_null());
    for (int i = 0; copy && bag != nullptr && i < sk_X509_num(bag); ++i) {
        X509* c = sk_X509_value(bag, i);
        if (!sk_X509_push(copy.get(), c)) return nullptr;
        X509_up_ref(c);
    }
    return copy;
}

// An attribute value that must be a DER SEQUENCE: its bytes.
bool SequenceBytes(X509_ATTRIBUTE* attribute, const unsigned char*& bytes, long& size) {
    // Only the first value of the attribute's set is used. The SEQUENCE's whole encoding (tag and
    // length included) is returned, so callers can parse it again with d2i.
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) return false;
    bytes = value->value.sequence->data;
    size = value->value.sequence->length;
    return true;
}

// The lambda captures the pointer, not the octet string, so the string must outlive the function
// returned. Here it is the signer's enc_digest, the value a countersignature signs. EVP_Q_digest
// fetches the digest by name, and the buffer shrinks to the real length, e.g. from EVP_MAX_MD_SIZE
// to 32 for "SHA256".
ContentDigest DigestOf(const ASN1_OCTET_STRING* bytes) {
    return [bytes](const char* name, std::vector<std::uint8_t>& digest) {
        digest.resize(EVP_MAX_MD_SIZE);
        std::size_t size = 0;
        if (EVP_Q_digest(nullptr, name, nullptr, bytes->data, static_cast<std::size_t>(bytes->length), digest.data(),
                         &size) != 1) {
            return false;
        }
        digest.resize(size);
        return true;
    };
}

// The countersignature is a bare SignerInfo. Its certificate is looked up by issuer and serial
// among the signature's own certificates. It is checked with VerifySignerInfo against a digest of
// the outer signer's enc_digest, and its signing time is read. Its chain is then verified for time
// stamping at that time.
bool PkcsNineCountersignature(PKCS7_SIGNER_INFO* signer, const unsigned char* bytes, long size,
                              const STACK_OF(X509) * bag, const TrustPolicy& policy, std::int64_t& time,
                              std::string& error) {
    const unsigned char* p = bytes;
    Pkcs7SignerInfo countersigner(d2i_PKCS7_SIGNER_INFO(nullptr, &p, size));
    // d2i advances `p`; requiring it to end exactly at bytes + size refuses trailing bytes after
    // the SignerInfo.
    if (!countersigner || p != bytes + size) return Fail(error, "the countersignature is malformed");
    X509* certificate =
        X509_find_by_issuer_and_serial(const_cast<STACK_OF(X509)*>(bag), countersigner->issuer_and_serial->issuer,
                                       countersigner->issuer_and_serial->serial);
    if (certificate == nullptr) return Fail(error, "the countersignature's certificate is not in the signature");
    std::string why;
    // contentType is nullptr, so a content-type attribute in the countersignature is not compared.
    if (!VerifySignerInfo(countersigner.get(), certificate, nullptr, DigestOf(signer->enc_digest), why)) {
        return Fail(error, "the countersignature does not verify: " + why);
    }
    const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(countersigner.get(), NID_pkcs9_signingTime);
    // OpenSSL represents both time types as ASN1_STRING, so value.utctime reads either one.
    if (signingTime == nullptr ||
        (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME) ||
        !ToSeconds(signingTime->value.utctime, time)) {
        return Fail(error, "the countersignature has no signing time");
    }
    // The countersignature carries no certificates of its own, so anchors come only from the
    // signature's bag or, failing that, from the root folder.
    CertificateStore anchors = PinnedAnchors({bag}, policy);
    ChainOutcome outcome;
    if (!anchors || !VerifyChain(certificate, const_cast<STACK_OF(X509)*>(bag), anchors.get(),
                                 static_cast<std::time_t>(time), ChainUsage::TimeStamping, outcome, why)) {
        return Fail(error, "the countersignature's certificate: " + why);
    }
    return true;
}

// The attribute holds a whole signed PKCS#7 token. Its TSTInfo is extracted. The message-imprint
// algorithm and every token signer's digest must be accepted ones, and genTime is the time.
// TS_RESP_verify_token then checks the token's version and signature, and compares the imprint
// with a digest of the data BIO (the outer signer's enc_digest). The authority's chain is checked
// against anchors from the token's and the signature's certificates.
bool Rfc3161TimeStamp(PKCS7_SIGNER_INFO* signer, const unsigned char* bytes, long size, const STACK_OF(X509) * bag,
                      const TrustPolicy& policy, std::int64_t& time, std::string& error) {
    const unsigned char* p = bytes;
    Pkcs7 token(d2i_PKCS7(nullptr, &p, size));
    if (!token || p != bytes + size || !PKCS7_type_is_signed(token.get()) || token->d.sign == nullptr) {
        return Fail(error, "the time stamp is malformed");
    }
    TimeStampInfo info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info) {
        // Empties the queue so the failed extraction's errors do not reach a later OpenSslReason.
        ERR_clear_error();
        return Fail(error, "the time stamp holds no time-stamp information");
    }
    std::string why;
    const X509_ALGOR* imprintAlgorithm = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get()));
    if (imprintAlgorithm == nullptr || AcceptedDigest(imprintAlgorithm->algorithm, why) == nullptr) {
        return Fail(error, "the time stamp: " + why);
    }
    STACK_OF(PKCS7_SIGNER_INFO)* tokenSigners = PKCS7_get_signer_info(token.get());
    for (int i = 0; tokenSigners != nullptr && i < sk_PKCS7_SIGNER_INFO_num(tokenSigners); ++i) {
        if (AcceptedDigest(sk_PKCS7_SIGNER_INFO_value(tokenSigners, i)->digest_alg->algorithm, why) == nullptr) {
            return Fail(error, "the time stamp's signer: " + why);
        }
    }
    if (!ToSeconds(TS_TST_INFO_get_time(info.get()), time)) return Fail(error, "the time stamp has no valid time");

    // The time-stamping authority's chain is checked at the time it stamped, to a pinned root.
    CertificateStore anchors = PinnedAnchors({token->d.sign->cert, bag}, policy);
    CertificateStack untrusted = CopyBag(bag);
    TimeStampVerifyCtx context(TS_VERIFY_CTX_new());
    Bio data(BIO_new_mem_buf(signer->enc_digest->data, signer->enc_digest->length));
    if (!anchors || !untrusted || !context || !data) return Fail(error, "out of memory");
    // The time is set on the store's own parameters, so chain building inside the time-stamp check
    // runs at the stamped time rather than now.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(anchors.get()), static_cast<std::time_t>(time));
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    // The context owns what it is given from here on.
    TS_VERIFY_CTX_set_data(context.get(), data.release());
    TS_VERIFY_CTX_set_store(context.get(), anchors.release());
    TS_VERIFY_CTX_set_certs(context.get(), untrusted.release());
    // Empties the queue just before the verification, so OpenSslReason reports only that call's
    // errors.
    ERR_clear_error();
    if (TS_RESP_verify_token(context.get(), token.get()) != 1) {
        return Fail(error, "the time stamp does not verify: " + OpenSslReason());
    }
    return true;
}

}  // namespace

const char* AcceptedDigest(const ASN1_OBJECT* algorithm, std::string& error) {
    // This is an allow-list by NID. Every other algorithm fails, including an OID that OpenSSL
    // does not know (NID_undef) and a null one, and the error names it through ObjectText.
    switch (OBJ_obj2nid(algorithm)) {
    case NID_sha256:
        return "SHA256";
    case NID_sha384:
        return "SHA384";
    case NID_sha512:
        return "SHA512";
    default:
        error = "the digest algorithm " + ObjectText(algorithm) + " is not accepted";
        return nullptr;
    }
}

// With no_name 0, OBJ_obj2txt gives OpenSSL's name for a known object and the dotted number
// otherwise. It returns the full length needed, so a result of 128 or more means the text was cut
// off and "(unreadable)" is shown.
std::string ObjectText(const ASN1_OBJECT* object) {
    if (object == nullptr) return "(none)";
    char text[128];
    const int size = OBJ_obj2txt(text, sizeof text, object, 0);
    return size > 0 && static_cast<std::size_t>(size) < sizeof text ? std::string(text, static_cast<std::size_t>(size))
                                                                    : "(unreadable)";
}

// The SHA-1 of the DER certificate. If the digest fails, or its size is not 20, the array stays
// value-initialised.
Thumbprint CertificateThumbprint(X509* certificate) {
    Thumbprint thumbprint{};
    unsigned int size = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (X509_digest(certificate, EVP_sha1(), digest, &size) == 1 && size == thumbprint.size()) {
        std::memcpy(thumbprint.data(), digest, size);
    }
    return thumbprint;
}

// RFC 2253 order and escaping, with ESC_MSB cleared so that UTF-8 bytes above 0x7F print as they
// are and are not escaped. BIO_get_mem_data points into the BIO, so the text is copied before
// `out` is freed. Any failure gives an empty string.
std::string SubjectText(X509* certificate) {
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0,
                                   XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return "";
    }
    char* text = nullptr;
    const long size = BIO_get_mem_data(out.get(), &text);
    return size > 0 ? std::string(text, static_cast<std::size_t>(size)) : "";
}

// Takes the first attribute found, trying the types in this order; within a type, only its first
// occurrence counts. If that one value cannot be converted to UTF-8, the result is empty and the
// later types are not tried. The converted buffer is copied, then freed with OPENSSL_free.
std::string DisplayName(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index < 0) continue;
        unsigned char* utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        if (size < 0) return "";
        std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size));
        OPENSSL_free(utf8);
        return name;
    }
    return "";
}

// Checks run in order: an accepted digest, non-empty signed attributes, the content type, and a
// message digest equal to a fresh digest of the content. Last comes the signature over the
// attributes. PKCS7_ATTR_VERIFY re-encodes them with the SET OF tag, which is the form that gets
// signed. EVP_DigestVerify hashes and verifies in one call with the named digest. The key comes
// from X509_get0_pubkey and is not owned here.
bool VerifySignerInfo(PKCS7_SIGNER_INFO* signer, X509* certificate, const ASN1_OBJECT* contentType,
                      const ContentDigest& content, std::string& error) {
    const char* digestName = AcceptedDigest(signer->digest_alg->algorithm, error);
    if (digestName == nullptr) return false;
    // Without signed attributes there is no message digest to compare, so such a signer is
    // refused.
    if (signer->auth_attr == nullptr || sk_X509_ATTRIBUTE_num(signer->auth_attr) <= 0) {
        return Fail(error, "the signer has no signed attributes");
    }
    if (contentType != nullptr) {
        const ASN1_TYPE* type = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
        if (type == nullptr || type->type != V_ASN1_OBJECT || OBJ_cmp(type->value.object, contentType) != 0) {
            return Fail(error, "the signed content type does not match the content");
        }
    }
    const ASN1_TYPE* messageDigest = PKCS7_get_signed_attribute(signer, NID_pkcs9_messageDigest);
    if (messageDigest == nullptr || messageDigest->type != V_ASN1_OCTET_STRING) {
        return Fail(error, "the signer has no message digest");
    }
    std::vector<std::uint8_t> digest;
    if (!content(digestName, digest)) return Fail(error, "the signed content cannot be read");
    const ASN1_OCTET_STRING* signedDigest = messageDigest->value.octet_string;
    // Comparing lengths first keeps memcmp within both buffers.
    if (static_cast<std::size_t>(signedDigest->length) != digest.size() ||
        std::memcmp(signedDigest->data, digest.data(), digest.size()) != 0) {
        return Fail(error, "the signed message digest does not match the content");
    }
    unsigned char* attributes = nullptr;
    const int attributesSize =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(signer->auth_attr), &attributes, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (attributesSize <= 0) return Fail(error, "the signed attributes cannot be encoded");
    EvpMdCtx context(EVP_MD_CTX_new());
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    const bool verified =
        context && key != nullptr &&
        EVP_DigestVerifyInit_ex(context.get(), nullptr, digestName, nullptr, nullptr, key, nullptr) == 1 &&
        EVP_DigestVerify(context.get(), signer->enc_digest->data, static_cast<std::size_t>(signer->enc_digest->length),
                         attributes, static_cast<std::size_t>(attributesSize)) == 1;
    OPENSSL_free(attributes);
    ERR_clear_error();
    if (!verified) return Fail(error, "the signature over the signed attributes does not verify");
    return true;
}

// `consider` adds a certificate only if it is self-signed, pinned, and not already added by
// thumbprint, so duplicates across bags and files go in once. Null bags are skipped.
// X509_STORE_add_cert takes its own reference, so certificates read from files can be freed at the
// end of each loop turn. The store returned may be empty; chain verification then fails.
CertificateStore PinnedAnchors(const std::vector<const STACK_OF(X509) *>& bags, const TrustPolicy& policy) {
    CertificateStore store(X509_STORE_new());
    if (!store) return nullptr;
    std::set<Thumbprint> added;
    auto consider = [&](X509* certificate) {
        const Thumbprint thumbprint = CertificateThumbprint(certificate);
        if (!IsSelfSigned(certificate) || !IsPinned(thumbprint, policy) || added.count(thumbprint) != 0) return;
        if (X509_STORE_add_cert(store.get(), certificate) == 1) added.insert(thumbprint);
    };
    for (const auto* bag : bags) {
        for (int i = 0; bag != nullptr && i < sk_X509_num(bag); ++i) consider(sk_X509_value(bag, i));
    }
    // The root folder is read only when the bags gave no pinned root. Iteration stops quietly at
    // the first directory error, and entries whose type or size cannot be read are skipped.
    if (added.empty() && !policy.rootFolder.empty()) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(policy.rootFolder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ignored;
            if (!it->is_regular_file(ignored) || it->file_size(ignored) > kMaxRootFileSize) continue;
            std::ifstream in(it->path(), std::ios::binary);
            const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
            // Reads every PEM certificate in the file until the first parse failure; a file that
            // is not PEM yields none.
            while (bio) {
                Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
                if (!certificate) break;
                consider(certificate.get());
            }
        }
    }
    // PEM_read_bio_X509 leaves an error queued when it reaches the end of a file; this discards
    // it.
    ERR_clear_error();
    return store;
}

bool VerifyChain(X509* leaf, STACK_OF(X509) * untrusted, X509_STORE* anchors, std::time_t at, ChainUsage usage,
                 ChainOutcome& outcome, std::string& error) {
    // The context is freed by its handle on every path. `untrusted` gives the intermediates used
    // to build the chain, and `anchors` gives the only roots that can end it.
    CertificateStoreCtx context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), anchors, leaf, untrusted) != 1) {
        ERR_clear_error();
        return Fail(error, "the certificate chain cannot be built");
    }
    // Flags 0 with an explicit time: validity periods are judged at `at`. A certificate expired
    // now still verifies at an earlier countersigned time.
    X509_STORE_CTX_set_time(context.get(), 0, at);
    // Code signing sets no purpose; its extended key usage is checked by hand below, after the
    // chain verifies.
    if (usage == ChainUsage::TimeStamping) X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN);
    const bool verified = X509_verify_cert(context.get()) == 1;
    ERR_clear_error();
    // Even after a failure, the context still holds the chain as far as it was built. This lets
    // the top's thumbprint, and the root's name in the message, be reported for a root that is not
    // pinned.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    const int length = chain != nullptr ? sk_X509_num(chain) : 0;
    X509* top = length > 0 ? sk_X509_value(chain, length - 1) : nullptr;
    if (top != nullptr && IsSelfSigned(top)) outcome.rootThumbprint = ThumbprintText(CertificateThumbprint(top));
    if (!verified) {
        const int code = X509_STORE_CTX_get_error(context.get());
        switch (code) {
        // These errors all mean the chain stopped short of a root in `anchors`. They are reported
        // as an unpinned root when the top is self-signed, and as a missing issuer otherwise.
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            if (top != nullptr && IsSelfSigned(top)) {
                return Fail(error, "the certificate chain ends in the root \"" + SubjectText(top) + "\" (" +
                                       outcome.rootThumbprint + "), which is not pinned");
            }
            return Fail(error, "the certificate chain does not reach a pinned root (no issuer for \"" +
                                   (top != nullptr ? SubjectText(top) : std::string()) + "\")");
        default:
            return Fail(error, "the certificate chain does not verify at " + UtcTimeText(at) + ": " +
                                   X509_verify_cert_error_string(code));
        }
    }
    // Rules for the leaf: it must carry an extended key usage, and if it has a key usage, that
    // must include digital signature. Every certificate that carries an extended key usage must
    // include code signing. So leaf (code signing), intermediate (none) and root (none) pass,
    // while an intermediate limited to server authentication fails.
    if (usage == ChainUsage::CodeSigning) {
        for (int i = 0; i < length; ++i) {
            X509* certificate = sk_X509_value(chain, i);
            const std::uint32_t flags = X509_get_extension_flags(certificate);
            if (i == 0 && (flags & EXFLAG_XKUSAGE) == 0) {
                return Fail(error, "the signer's certificate does not name code signing among its uses");
            }
            if ((flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0) {
                return Fail(error, "the certificate \"" + SubjectText(certificate) + "\" is not for code signing");
            }
            if (i == 0 && (flags & EXFLAG_KUSAGE) != 0 &&
                (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) == 0) {
                return Fail(error, "the signer's certificate is not for digital signatures");
            }
        }
    }
    return true;
}

bool CountersignedTime(PKCS7_SIGNER_INFO* signer, const STACK_OF(X509) * bag, const TrustPolicy& policy,
                       std::optional<std::int64_t>& time, std::string& source, std::string& error) {
    // Outputs are reset first, so a signer without a countersignature comes back with nullopt and
    // an empty source.
    time.reset();
    source.clear();
    // no_name 1 makes OBJ_txt2obj parse only the dotted form.
    Asn1Object rfc3161(OBJ_txt2obj(kRfc3161TimeStampOid, 1));
    if (!rfc3161) return Fail(error, "out of memory");
    // Only the first attribute of either kind is used, whichever comes first. Attributes of other
    // types are skipped, and a signer with none returns true.
    for (int i = 0; signer->unauth_attr != nullptr && i < sk_X509_ATTRIBUTE_num(signer->unauth_attr); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(signer->unauth_attr, i);
        const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
        const bool pkcs9 = OBJ_obj2nid(type) == NID_pkcs9_countersignature;
        const bool rfc = OBJ_cmp(type, rfc3161.get()) == 0;
        if (!pkcs9 && !rfc) continue;
        const unsigned char* bytes = nullptr;
        long size = 0;
        if (!SequenceBytes(attribute, bytes, size)) return Fail(error, "the countersignature is malformed");
        std::int64_t seconds = 0;
        const bool ok = pkcs9 ? PkcsNineCountersignature(signer, bytes, size, bag, policy, seconds, error)
                              : Rfc3161TimeStamp(signer, bytes, size, bag, policy, seconds, error);
        // Empties the queue whatever the outcome, since any reason has already been put into
        // `error`.
        ERR_clear_error();
        if (!ok) return false;
        time = seconds;
        source = pkcs9 ? "PKCS #9 countersignature" : "RFC 3161 time stamp";
        return true;
    }
    return true;
}

}  // namespace detail
}  // namespace Lodestar::Trust
