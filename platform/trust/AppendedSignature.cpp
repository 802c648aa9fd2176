/*
 * Finds and builds a signature appended after a file's content, laid out as the content, then a
 * DER PKCS#7 blob, then a fixed trailer, then kAppendedSignatureMarker. LocateAppendedSignature
 * reads backwards from the end: it checks the marker and the trailer, takes the blob length from
 * the trailer, lets detail::FindDerSignature narrow the blob's range, and reports only the content
 * as covered. MakeAppendedSignature signs the content and returns the bytes to place after it,
 * writing the blob, trailer and marker in the order the locator reads them.
 */
#include "platform/trust/AppendedSignature.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>

#include "platform/trust/OpenSslHandles.h"
#include "platform/trust/SourceReading.h"

namespace Lodestar::Trust {
namespace {

constexpr std::uint8_t kIdTypePkcs7 = 2;

// Lets an error path set the message and return false in one statement.
bool Fail(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

// Takes the oldest queued OpenSSL error and clears the queue, so later calls do not report stale
// errors.
std::string OpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

bool LocateAppendedSignature(const ByteSource& file, SignatureLocation& location, std::string& error) {
    const std::uint64_t size = file.Size();
    // A file must hold at least the trailer and the marker.
    const std::uint64_t tail = kAppendedTrailerSize + kAppendedSignatureMarker.size();
    char marker[kAppendedSignatureMarker.size()];
    if (size < tail || !file.Read(size - kAppendedSignatureMarker.size(), marker, sizeof marker) ||
        std::memcmp(marker, kAppendedSignatureMarker.data(), sizeof marker) != 0) {
        return Fail(error, "the file is not a PE image or a cabinet and carries no appended signature");
    }
    std::uint8_t trailer[kAppendedTrailerSize];
    if (!file.Read(size - tail, trailer, sizeof trailer)) return Fail(error, "the appended signature cannot be read");
    // algorithm, hash, identifier type, signer length, key-identifier length, 3 padding bytes
    const std::uint8_t expected[8] = {0, 0, kIdTypePkcs7, 0, 0, 0, 0, 0};
    // Accepts only the PKCS#7 identifier type with every other described field zero.
    if (std::memcmp(trailer, expected, sizeof expected) != 0) {
        return Fail(error, "the appended signature's trailer does not describe a PKCS#7 signature");
    }
    // Bytes 8 to 11 hold the blob length, big-endian; for example, 00 00 05 DC gives 1500.
    const std::uint64_t signatureSize = (static_cast<std::uint64_t>(trailer[8]) << 24) |
                                        (static_cast<std::uint64_t>(trailer[9]) << 16) |
                                        (static_cast<std::uint64_t>(trailer[10]) << 8) | trailer[11];
    // This rejection also keeps contentSize below from underflowing.
    if (signatureSize == 0 || signatureSize > size - tail) {
        return Fail(error, "the appended signature's length does not fit the file");
    }
    // For example, a 10,000-byte file with a 20-byte tail and a 1,500-byte signature has 8,480
    // bytes of content, and the signature starts at offset 8,480.
    const std::uint64_t contentSize = size - tail - signatureSize;
    ByteRange der;
    if (!detail::FindDerSignature(file, {contentSize, signatureSize}, 0, der, error)) return false;
    location.kind = SignedFileKind::Appended;
    location.signature = der;
    // The covered range is the content alone, with nothing of the blob, trailer or marker.
    location.covered = {{0, contentSize}};
    return true;
}

bool MakeAppendedSignature(std::string_view content, const std::string& keyPem, const std::string& certificatesPem,
                           std::string& appended, std::string& error) {
    using namespace Lodestar::OpenSsl;
    ERR_clear_error();
    Bio keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    EvpPkey key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) return Fail(error, "no private key in the key file");
    Bio certificateBio(BIO_new_mem_buf(certificatesPem.data(), static_cast<int>(certificatesPem.size())));
    // The first certificate in the PEM text is the signer; the rest, read from the same BIO below,
    // form the chain.
    Certificate signer(certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!signer) return Fail(error, "no certificate in the certificate file");
    CertificateStack chain(sk_X509_new_null());
    if (!chain) return Fail(error, "out of memory");
    while (X509* next = PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)) {
        if (!sk_X509_push(chain.get(), next)) {
            X509_free(next);
            return Fail(error, "out of memory");
        }
    }
    ERR_clear_error();  // the end of the PEM text
    // Refuses a key that does not match the signer's certificate.
    if (X509_check_private_key(signer.get(), key.get()) != 1) {
        ERR_clear_error();
        return Fail(error, "the private key does not belong to the first certificate");
    }
    // BIO_new_mem_buf takes an int length, so longer content is refused before the cast.
    if (content.size() > 0x7FFFFFFFu) return Fail(error, "the content is too large to sign");
    Bio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    if (!data) return Fail(error, "out of memory");
    // Detached, so the content is not embedded; binary, so no MIME canonicalisation; no S/MIME
    // capabilities attribute.
    Pkcs7 signature(
        PKCS7_sign(signer.get(), key.get(), chain.get(), data.get(), PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOSMIMECAP));
    if (!signature) return Fail(error, "signing failed: " + OpenSslError());
    unsigned char* der = nullptr;
    // Given a null output pointer, i2d_PKCS7 allocates the buffer, which is copied and then
    // released with OPENSSL_free.
    const int derSize = i2d_PKCS7(signature.get(), &der);
    if (derSize <= 0) return Fail(error, "signing failed: " + OpenSslError());
    appended.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(derSize));
    OPENSSL_free(der);
    // derSize is a positive int, so it fits in 32 bits; it is written big-endian, just as the
    // locator reads it.
    const auto size = static_cast<std::uint32_t>(derSize);
    const char trailer[kAppendedTrailerSize] = {0,
                                                0,
                                                static_cast<char>(kIdTypePkcs7),
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,
                                                static_cast<char>(size >> 24),
                                                static_cast<char>(size >> 16),
                                                static_cast<char>(size >> 8),
                                                static_cast<char>(size)};
    appended.append(trailer, sizeof trailer);
    appended.append(kAppendedSignatureMarker);
    return true;
}

}  // namespace Lodestar::Trust
