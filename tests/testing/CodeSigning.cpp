/*
 * Produces the signing material the signature tests need. MakeCredential mints P-256 keys and
 * X.509 certificates as PEM pairs, either self-signed or issued by another Credential. UnsignedPe
 * and UnsignedCabinet write sample files into a TempRoot, and SignFile passes them to the external
 * signing program with an optional time stamp. LegacyTimeStampServer serves the legacy stamp on
 * loopback: State::Answer decodes a request, extracts the bytes to stamp and returns a base64
 * PKCS#7 signed by the authority credential. Failures are reported through gtest rather than
 * thrown.
 */
#include "tests/testing/CodeSigning.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/trust/OpenSslHandles.h"
#include "tests/testing/PeBuilder.h"
#include "tests/testing/RunProgram.h"

namespace Lodestar::Testing {
namespace {

using Lodestar::OpenSsl::Bio;
using Lodestar::OpenSsl::Certificate;
using Lodestar::OpenSsl::Pkcs7;
using Key = Lodestar::OpenSsl::EvpPkey;

Certificate ReadCertificate(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key ReadKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string MemoryText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The context names both issuer and subject so values such as hash and keyid:always can be
// computed; the temporary extension is freed once it has been added.
bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    const bool ok = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

// The base64 filter is pushed onto a memory BIO and owner takes ownership of the whole chain. When
// encoding, BIO_flush is needed to emit the final padded block before the memory text is read.
std::string Base64(const std::string& bytes, bool encode) {
    Bio base64(BIO_new(BIO_f_base64()));
    Bio memory(encode ? BIO_new(BIO_s_mem()) : BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    BIO* chain = BIO_push(base64.release(), memory.release());
    Bio owner(chain);
    if (encode) {
        BIO_write(chain, bytes.data(), static_cast<int>(bytes.size()));
        (void)BIO_flush(chain);
        return MemoryText(BIO_next(chain));
    }
    std::string out;
    char buffer[4096];
    for (int n; (n = BIO_read(chain, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// The bytes to stamp in a legacy time-stamp request: SEQUENCE { OID, SEQUENCE { OID data,
// [0] { OCTET STRING signature } } }.
bool RequestedBytes(const std::string& der, std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const auto* end = p + der.size();
    long length = 0;
    int tag = 0, tagClass = 0;
    // next reads one DER header. With enter it leaves p at the contents, otherwise it skips past
    // them. A header whose result has the 0x80 error bit set, or one that does not advance p,
    // stops the walk.
    auto next = [&](bool enter) {
        const unsigned char* start = p;
        if (p >= end || (ASN1_get_object(&p, &length, &tag, &tagClass, end - p) & 0x80) != 0) return false;
        if (!enter) p += length;
        return p > start;
    };
    // The six steps enter the outer SEQUENCE, skip its OID, enter the inner SEQUENCE, skip the
    // data OID, enter [0] and read the OCTET STRING header, leaving p and length on the signature
    // bytes.
    if (!next(true) || !next(false) || !next(true) || !next(false) || !next(true) || !next(true)) return false;
    if (tag != V_ASN1_OCTET_STRING) return false;
    bytes.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    return true;
}

}  // namespace

Credential MakeCredential(const CertificateSpec& spec, const Credential* issuer) {
    static std::atomic<long> serial{1};
    Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate) {
        ADD_FAILURE() << "cannot make a key";
        return {};
    }
    X509* c = certificate.get();
    // Version value 2 marks an X.509 v3 certificate, which the extensions below need.
    X509_set_version(c, 2);
    // serial++ is added to the current time modulo 100000, times 1000. For example, serial 3 with
    // a time ending in 00042 gives 42003.
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++ + static_cast<long>(std::time(nullptr) % 100000) * 1000);
    const std::time_t now = std::time(nullptr);
    // A zero in spec means the default window, valid from an hour ago until a year from now.
    ASN1_TIME_set(X509_getm_notBefore(c), spec.notBefore != 0 ? spec.notBefore : now - 3600);
    ASN1_TIME_set(X509_getm_notAfter(c), spec.notAfter != 0 ? spec.notAfter : now + 365 * 24 * 3600);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
    if (!spec.organisation.empty()) {
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(spec.organisation.c_str()), -1, -1, 0);
    }
    Certificate issuerCertificate = issuer != nullptr ? ReadCertificate(issuer->certificatePem) : nullptr;
    Key issuerKey = issuer != nullptr ? ReadKey(issuer->keyPem) : nullptr;
    if (issuer != nullptr && (!issuerCertificate || !issuerKey)) {
        ADD_FAILURE() << "unreadable issuer";
        return {};
    }
    // Without an issuer the certificate signs itself: signer is c, the issuer name is its own
    // subject and its own key signs it.
    X509* signer = issuer != nullptr ? issuerCertificate.get() : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    // Root and Intermediate become CAs that may sign certificates and CRLs; any other use gets
    // CA:FALSE and digitalSignature.
    const bool ca = spec.use == CertificateUse::Root || spec.use == CertificateUse::Intermediate;
    bool ok =
        AddExtension(c, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
        AddExtension(c, signer, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
        AddExtension(c, signer, NID_subject_key_identifier, "hash") &&
        AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    // Uses not listed here get no extended key usage, and only the time-stamping usage is marked
    // critical.
    switch (spec.use) {
    case CertificateUse::CodeSigning:
        ok = ok && AddExtension(c, signer, NID_ext_key_usage, "codeSigning");
        break;
    case CertificateUse::TimeStamping:
        ok = ok && AddExtension(c, signer, NID_ext_key_usage, "critical,timeStamping");
        break;
    case CertificateUse::ServerAuth:
        ok = ok && AddExtension(c, signer, NID_ext_key_usage, "serverAuth");
        break;
    default:
        break;
    }
    if (!ok || X509_sign(c, issuer != nullptr ? issuerKey.get() : key.get(), EVP_sha256()) == 0) {
        ADD_FAILURE() << "cannot make the certificate " << spec.commonName;
        return {};
    }
    // The result pairs the certificate with its private key, written as PEM with no cipher.
    Bio certificateText(BIO_new(BIO_s_mem()));
    Bio keyText(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certificateText.get(), c);
    PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return {MemoryText(certificateText.get()), MemoryText(keyText.get())};
}

Credential LoadCredential(const std::string& certificatePath, const std::string& keyPath) {
    return {ReadWholeFile(certificatePath), ReadWholeFile(keyPath)};
}

// The thumbprint is the certificate's SHA-1 digest; if it cannot be read, the failure is reported
// and the array comes back unfilled.
std::array<std::uint8_t, 20> ThumbprintOf(const Credential& credential) {
    std::array<std::uint8_t, 20> thumbprint{};
    const Certificate certificate = ReadCertificate(credential.certificatePem);
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate.get(), EVP_sha1(), thumbprint.data(), &size) != 1) {
        ADD_FAILURE() << "cannot read the certificate";
    }
    return thumbprint;
}

// timegm reads the fields as UTC, so the result is midnight UTC of that day; tm_year counts from
// 1900 and tm_mon from 0.
std::time_t UtcDay(int year, int month, int day) {
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    return timegm(&parts);
}

std::string UnsignedPe(const TempRoot& root, const std::string& name, std::size_t extraBytes) {
    Bytes image = BuildSamplePe(u"1.0.0.0");
    // With a fixed seed the appended bytes are the same on every run, so sizes and digests repeat;
    // extraBytes of zero leaves the bare sample image.
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < extraBytes; ++i) {  // xorshift: reproducible, incompressible
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image.push_back(static_cast<std::uint8_t>(x));
    }
    const std::string path = (root.Path() / name).string();
    WriteFileBytes(path, image);
    return path;
}

std::string UnsignedCabinet(const TempRoot& root, const std::string& name) {
    const auto folder = root.Path() / (name + ".content");
    root.Write(folder.filename() / "readme.txt", "A cabinet made for the signature tests.\n");
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
    root.Write(folder.filename() / "data.bin", bytes);
    const std::string path = (root.Path() / name).string();
    // "gcab" fills $0, so the folder, the cabinet program and the output path arrive as $1, $2 and
    // $3. The script changes into the folder first, so the cabinet stores bare file names.
    const auto made = RunProgram("sh",
                                 {"-c", "cd \"$1\" && exec \"$2\" -c -z \"$3\" readme.txt data.bin", "gcab",
                                  folder.string(), LODESTAR_GCAB_PROGRAM, path},
                                 "", root);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
}

std::string WriteCertificates(const TempRoot& root, const std::string& name,
                              const std::vector<const Credential*>& certificates) {
    std::string pem;
    for (const auto* c : certificates) pem += c->certificatePem;
    return root.Write(name, pem).string();
}

std::string SignFile(const TempRoot& root, const std::string& input, const std::string& output,
                     const SigningRequest& request) {
    // The signer's certificate leads the chain file, followed by request.chain. The chain and key
    // files are named after output inside root.
    std::vector<const Credential*> chain = {request.signer};
    chain.insert(chain.end(), request.chain.begin(), request.chain.end());
    const std::string certs = WriteCertificates(root, output + ".certs.pem", chain);
    const std::string key = root.Write(output + ".key.pem", request.signer->keyPem).string();
    const std::string out = (root.Path() / output).string();
    std::vector<std::string> args = {"sign", "-certs", certs, "-key", key, "-h", request.digest, "-n", "Lodestar test"};
    // Rfc3161 has the signing program stamp with the authority's key at stampTime; Pkcs9 has it
    // request a stamp from timeStampUrl; any other kind signs without a stamp.
    if (request.stamp == TimeStampKind::Rfc3161) {
        std::vector<const Credential*> authority = {request.authority};
        authority.insert(authority.end(), request.authorityChain.begin(), request.authorityChain.end());
        args.insert(args.end(), {"-TSA-certs", WriteCertificates(root, output + ".tsa.pem", authority), "-TSA-key",
                                 root.Write(output + ".tsa-key.pem", request.authority->keyPem).string(), "-TSA-time",
                                 std::to_string(request.stampTime)});
    } else if (request.stamp == TimeStampKind::Pkcs9) {
        args.insert(args.end(), {"-t", request.timeStampUrl});
    }
    args.insert(args.end(), {"-in", input, "-out", out});
    const auto signedFile = RunProgram(LODESTAR_OSSLSIGNCODE_PROGRAM, args, "", root);
    EXPECT_EQ(signedFile.status, 0) << signedFile.out << signedFile.err;
    return signedFile.status == 0 ? out : "";
}

// Everything the handler and server thread use lives in one heap State, so the address they
// capture stays fixed.
struct LegacyTimeStampServer::State {
    Credential authority;
    std::vector<Credential> chain;
    std::time_t stampTime;
    bool signWrongBytes;
    httplib::Server server;
    int port = 0;
    std::thread thread;

    std::string Answer(const std::string& body) {
        std::string bytes;
        if (!RequestedBytes(Base64(body, false), bytes)) return "";
        // signWrongBytes flips the low bit of the first byte, so the stamp no longer matches the
        // signature it was asked for.
        if (signWrongBytes) bytes[0] ^= 0x01;
        Certificate certificate = ReadCertificate(authority.certificatePem);
        Key key = ReadKey(authority.keyPem);
        Bio data(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        // PKCS7_PARTIAL lets the signer and chain be added before PKCS7_final signs the bytes;
        // PKCS7_BINARY keeps them byte for byte, and PKCS7_NOSMIMECAP omits the S/MIME
        // capabilities attribute.
        const int flags = PKCS7_BINARY | PKCS7_PARTIAL | PKCS7_NOSMIMECAP;
        Pkcs7 message(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
        PKCS7_SIGNER_INFO* signer =
            message ? PKCS7_sign_add_signer(message.get(), certificate.get(), key.get(), EVP_sha256(), flags) : nullptr;
        if (signer == nullptr) return "";
        for (const auto& c : chain) PKCS7_add_certificate(message.get(), ReadCertificate(c.certificatePem).get());
        ASN1_UTCTIME* when = ASN1_UTCTIME_set(nullptr, stampTime);
        if (PKCS7_add_signed_attribute(signer, NID_pkcs9_signingTime, V_ASN1_UTCTIME, when) != 1 ||
            PKCS7_final(message.get(), data.get(), flags) != 1) {
            return "";
        }
        unsigned char* der = nullptr;
        const int size = i2d_PKCS7(message.get(), &der);
        std::string answer(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size > 0 ? size : 0));
        OPENSSL_free(der);
        return Base64(answer, true);
    }
};

LegacyTimeStampServer::LegacyTimeStampServer(Credential authority, std::vector<Credential> chain, std::time_t stampTime,
                                             bool signWrongBytes)
    : state_(new State{std::move(authority), std::move(chain), stampTime, signWrongBytes, {}, 0, {}}) {
    State* state = state_.get();
    // Answer returns empty for an unreadable request or a failed signature, which the handler
    // turns into HTTP 400.
    state->server.Post("/", [state](const httplib::Request& request, httplib::Response& response) {
        const std::string answer = state->Answer(request.body);
        if (answer.empty()) {
            response.status = 400;
            return;
        }
        response.set_content(answer, "application/octet-stream");
    });
    // Binding before the thread starts makes the port known at once; the loop then waits up to 30
    // seconds for listen_after_bind to start serving.
    state->port = state->server.bind_to_any_port("127.0.0.1");
    EXPECT_GT(state->port, 0);
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!state->server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// stop makes listen_after_bind return, so the thread can be joined.
LegacyTimeStampServer::~LegacyTimeStampServer() {
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::string LegacyTimeStampServer::Url() const { return "http://127.0.0.1:" + std::to_string(state_->port) + "/"; }

}  // namespace Lodestar::Testing
