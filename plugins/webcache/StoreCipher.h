// SKVS::StoreCipher: the AES-128-CBC cipher (PKCS#7 padding, VxCryptoLib) that "config.skvs" files
// are encrypted with, under the program's own 16-byte key and initialisation vector.
//
// The key and the vector are not kept as such: each is built when the cipher is made from a table
// of bytes and a distance (DeriveBytes). This only keeps the files from casual reading; anyone
// holding the program can rebuild the key, so it is no secret and protects nothing of value.
// Every operation starts from the same vector, so equal plaintexts give equal ciphertexts.
//
// Ownership: one per web cache, shared by its objects. Threads: one at a time (the script host
// thread). Failure: the constructor throws "Failed to initialize VxCryptoLib" when the cipher cannot
// be set up (and the texts of DeriveBytes); Encrypt and Decrypt answer nothing on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/crypto/VxCryptoSymmetricWin.h"

namespace SKVS {

// `size` bytes built from `table`: byte i is table[i mod n] XOR table[(i + distance) mod n], n being
// the table's length. A size above 128 throws `tooBig`; an empty table gives zeros.
std::vector<std::uint8_t> DeriveBytes(std::span<const std::uint8_t> table, std::size_t distance, std::size_t size,
                                      const char* tooBig);

class StoreCipher {
public:
    StoreCipher();
    StoreCipher(const StoreCipher&) = delete;
    StoreCipher& operator=(const StoreCipher&) = delete;

    // The whole plaintext as one message; nothing for an empty input or a cipher failure.
    std::optional<std::string> Encrypt(std::string_view plaintext);
    // Nothing for a ciphertext that does not decrypt (wrong size, wrong key, bad padding, empty).
    std::optional<std::string> Decrypt(std::string_view ciphertext);

private:
    VxCryptoLib::CVxCryptoSymmetricWin cipher_;
    std::vector<std::uint8_t> key_;
    std::vector<std::uint8_t> iv_;
};

}  // namespace SKVS
