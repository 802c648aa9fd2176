/*
 * Converts P-256 keys between PEM text and the raw forms of EcKey.h, and each function runs
 * StartUp first. Reading wraps the text in a read-only memory BIO, parses it with OpenSSL's PEM
 * readers and extracts the raw bytes. Writing builds an OpenSSL key from the bytes, prints it into
 * a growable memory BIO and copies the contents out.
 */
#include "support/crypto/KeyPem.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <climits>

#include "support/crypto/EcKey.h"
#include "support/crypto/VxCryptoLib.h"

namespace VxCryptoLib {
namespace {

using Bio = std::unique_ptr<BIO, detail::Deleter<BIO, BIO_free_all>>;

Bio ReadBio(std::string_view text) {
    // BIO_new_mem_buf takes an int length, so longer text is refused rather than cut short by the
    // cast.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data points into the BIO's own buffer, so it is copied into the string before the BIO is
    // freed. An empty BIO gives an empty text.
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> PrivateKeyFromPem(std::string_view pem) {
    StartUp();
    Bio bio = ReadBio(pem);
    if (!bio) return std::nullopt;
    const detail::EvpPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    std::array<std::uint8_t, 32> d{};
    if (!key || !detail::ExtractPrivateKey(key.get(), d.data())) return std::nullopt;
    return d;
}

std::optional<std::array<std::uint8_t, 64>> PublicKeyFromPem(std::string_view pem) {
    StartUp();
    Bio bio = ReadBio(pem);
    if (!bio) return std::nullopt;
    const detail::EvpPkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    std::array<std::uint8_t, 64> xy{};
    if (!key || !detail::ExtractPublicKey(key.get(), xy.data())) return std::nullopt;
    return xy;
}

std::string PrivateKeyToPem(const std::array<std::uint8_t, 32>& d) {
    StartUp();
    const detail::EvpPkey key = detail::MakePrivateKey(d.data());
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    return BioText(bio.get());
}

std::string PublicKeyToPem(const std::array<std::uint8_t, 64>& xy) {
    StartUp();
    const detail::EvpPkey key = detail::MakePublicKey(xy.data());
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return {};
    return BioText(bio.get());
}

}  // namespace VxCryptoLib
