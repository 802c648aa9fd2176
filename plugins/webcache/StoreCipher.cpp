/*
 * Sets up the store cipher with VxCryptoLib and wraps its encrypt and decrypt calls. The
 * constructor first asks the library to initialise the cipher, key and vector. It then rebuilds
 * the key and vector with DeriveBytes at the sizes left in those members, and installs them with
 * SetKeyIV. Encrypt and Decrypt pass one whole message to the cipher and copy the result out.
 */
#include "plugins/webcache/StoreCipher.h"

#include <stdexcept>

#include "support/crypto/VxCryptoLib.h"

namespace SKVS {
namespace {

constexpr std::size_t kMaxMaterial = 128;

// The tables and distances the key and the vector are built from.
constexpr std::uint8_t kKeyTable[] = {0x6C, 0xE3, 0x5E, 0x8F, 0x70, 0x80, 0xFA, 0x3F, 0x1A, 0x8A,
                                      0x1E, 0x2D, 0x0E, 0x3C, 0xAA, 0x4E, 0x52, 0xC7, 0x19, 0x66,
                                      0x07, 0x53, 0x23, 0x51, 0xEF, 0xDA, 0xCC, 0x86, 0xCE};
constexpr std::size_t kKeyDistance = 7;
constexpr std::uint8_t kVectorTable[] = {0xFB, 0x94, 0xB7, 0x11, 0xDA, 0xC4, 0x6B, 0x76, 0x7B, 0x31, 0x22, 0xA2,
                                         0xD3, 0x70, 0x17, 0xC1, 0x6A, 0x20, 0x9D, 0x3A, 0x44, 0x9F, 0xB3};
constexpr std::size_t kVectorDistance = 5;

// The bytes are copied into a new std::string only when the call succeeded. On any other status
// the data pointer is ignored.
std::optional<std::string> AsString(VxCryptoLib::VxStatus status, const std::uint8_t* data, std::size_t size) {
    if (status != VxCryptoLib::kSuccess) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

// Each output byte XORs two table entries that are `distance` positions apart, wrapping around the
// table. For a 10-byte table and distance 7, byte 5 is table[5] XOR table[2], and byte 12 is
// table[2] XOR table[9].
std::vector<std::uint8_t> DeriveBytes(std::span<const std::uint8_t> table, std::size_t distance, std::size_t size,
                                      const char* tooBig) {
    if (size > kMaxMaterial) throw std::runtime_error(tooBig);
    std::vector<std::uint8_t> out(size, 0);
    const std::size_t n = table.size();
    if (n == 0) return out;
    for (std::size_t i = 0; i < size; ++i) out[i] = table[i % n] ^ table[(i + distance) % n];
    return out;
}

StoreCipher::StoreCipher() {
    // Initialize runs before DeriveBytes because the derived lengths are taken from key_.size()
    // and iv_.size() after it returns. The derived bytes only take effect once SetKeyIV succeeds.
    if (VxCryptoLib::Initialize(cipher_, key_, iv_) != VxCryptoLib::kSuccess)
        throw std::runtime_error("Failed to initialize VxCryptoLib");
    key_ = DeriveBytes(kKeyTable, kKeyDistance, key_.size(), "Requested key is too big");
    iv_ = DeriveBytes(kVectorTable, kVectorDistance, iv_.size(), "Requested initialization vector is too big");
    if (VxCryptoLib::SetKeyIV(cipher_, key_, iv_) != VxCryptoLib::kSuccess)
        throw std::runtime_error("Failed to initialize VxCryptoLib");
}

std::optional<std::string> StoreCipher::Encrypt(std::string_view plaintext) {
    const std::uint8_t* result = nullptr;
    std::size_t length = 0;
    const auto status =
        cipher_.Encrypt(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size(), result, length);
    return AsString(status, result, length);
}

std::optional<std::string> StoreCipher::Decrypt(std::string_view ciphertext) {
    const std::uint8_t* result = nullptr;
    std::size_t length = 0;
    const auto status =
        cipher_.Decrypt(reinterpret_cast<const std::uint8_t*>(ciphertext.data()), ciphertext.size(), result, length);
    return AsString(status, result, length);
}

}  // namespace SKVS
