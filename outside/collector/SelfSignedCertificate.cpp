/*
 * Makes a new P-256 key and a version-3 X.509 certificate whose issuer is its own subject. It
 * fills in the certificate's validity, names and extensions, signs it with SHA-256, and writes the
 * key and then the certificate as PEM files through WritePem. The unique_ptr deleters free the
 * OpenSSL objects on every return path. Because the key is written first, a failure while writing
 * the certificate leaves the new key file in place next to whatever certificate file was there
 * before.
 */
#include "outside/collector/SelfSignedCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string_view>

#include "platform/files/ReplaceFile.h"

namespace Lodestar::Collector {
namespace {

// Each deleter lets a unique_ptr release its OpenSSL object when any early return leaves the
// function.
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};

// The certificate is passed as both issuer and subject, so the "hash" subject key identifier is
// computed from its own public key. X509_add_ext stores a copy, so the local extension is freed
// whether the add succeeds or fails.
bool AddExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    const bool ok = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

// Writes what `write` puts into a memory BIO as the new contents of `path`, through the one file
// replacement helper. A file already there is first narrowed to `mode`, which the replacement keeps.
template <class Write>
bool WritePem(const std::string& path, mode_t mode, Write write) {
    std::unique_ptr<BIO, BioFree> memory(BIO_new(BIO_s_mem()));
    if (!memory || write(memory.get()) != 1) return false;
    char* data = nullptr;
    // The memory BIO's buffer is not NUL-terminated, so the returned length bounds the
    // string_view.
    const long size = BIO_get_mem_data(memory.get(), &data);
    if (size < 0) return false;
    // Narrowing an existing file before the replacement means the old contents never sit under a
    // wider mode. ENOENT just means there is no file yet.
    if (::chmod(path.c_str(), mode) != 0 && errno != ENOENT) return false;
    return Lodestar::Files::ReplaceFileContents(path, std::string_view(data, static_cast<std::size_t>(size)), mode) ==
           0;
}

}  // namespace

bool MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath, int days,
                               std::string& error) {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertFree> certificate(X509_new());
    if (!key || !certificate) {
        error = "cannot create the key";
        return false;
    }
    X509* c = certificate.get();
    // The value is zero-based, so 2 means version 3, which extensions need.
    X509_set_version(c, 2);
    // The serial is the current time in seconds, so two certificates made in the same second get
    // the same serial.
    ASN1_INTEGER_set(X509_get_serialNumber(c), static_cast<long>(std::time(nullptr)));
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    // The cast to long comes before the multiplication; 825 days gives 825 * 86400 = 71,280,000
    // seconds.
    X509_gmtime_adj(X509_getm_notAfter(c), static_cast<long>(days) * 24 * 3600);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Lodestar loopback collector"), -1, -1, 0);
    // Copying the subject as the issuer is what makes the certificate self-signed.
    X509_set_issuer_name(c, name);
    // The public key is already set above, which the subject key identifier "hash" needs. The
    // first extension that fails stops the chain.
    if (!AddExtension(c, NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(c, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !AddExtension(c, NID_ext_key_usage, "serverAuth") || !AddExtension(c, NID_subject_key_identifier, "hash") ||
        !AddExtension(c, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1")) {
        error = "cannot add the certificate's extensions";
        return false;
    }
    if (X509_sign(c, key.get(), EVP_sha256()) == 0) {
        error = "cannot sign the certificate";
        return false;
    }
    if (!WritePem(keyPath, 0600, [&](BIO* b) {
            return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        })) {
        error = "cannot write " + keyPath;
        return false;
    }
    if (!WritePem(certificatePath, 0644, [&](BIO* b) { return PEM_write_bio_X509(b, c); })) {
        error = "cannot write " + certificatePath;
        return false;
    }
    return true;
}

}  // namespace Lodestar::Collector
