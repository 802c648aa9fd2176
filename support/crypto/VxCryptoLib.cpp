#include "support/crypto/VxCryptoLib.h"

#include <openssl/crypto.h>

#include <mutex>

namespace VxCryptoLib {

void StartUp() {
    static std::once_flag once;
    // OpenSSL would also start itself on first use; doing it here keeps that off the hot path.
    std::call_once(once, [] { OPENSSL_init_crypto(0, nullptr); });
}

VxStatus Initialize(CVxCryptoSymmetricWin& cipher, std::vector<std::uint8_t>& key, std::vector<std::uint8_t>& iv) {
    StartUp();
    std::size_t keySize = 0;
    std::size_t ivSize = 0;
    const VxStatus status = cipher.Initialize(keySize, ivSize);
    if (status != kSuccess) return status;
    key.assign(keySize, 0);
    iv.assign(ivSize, 0);
    return kSuccess;
}

VxStatus SetKeyIV(CVxCryptoSymmetricWin& cipher, const std::vector<std::uint8_t>& key,
                  const std::vector<std::uint8_t>& iv) {
    if (cipher.KeySize() == 0) return kInvalidState;
    if (key.size() != cipher.KeySize() || iv.size() != cipher.IVSize()) return kInvalidParameter;
    return cipher.SetKeyIV(key.data(), iv.data());
}

}  // namespace VxCryptoLib
