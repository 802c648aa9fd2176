/*
 * Wraps an OpenSSL MD5 digest context that stays open between messages. The constructor fetches
 * MD5 and opens the first message, Update feeds it, and Final closes it, hex-encodes it and opens
 * the next. ok_ records whether the current message is still usable.
 */
#include "support/crypto/MD5Checksum.h"

#include "support/crypto/VxCryptoLib.h"

CMD5Checksum::CMD5Checksum() {
    VxCryptoLib::StartUp();
    md5_.reset(EVP_MD_fetch(nullptr, "MD5", nullptr));
    context_.reset(EVP_MD_CTX_new());
    ok_ = Begin();
}

CMD5Checksum::~CMD5Checksum() = default;

bool CMD5Checksum::Begin() { return md5_ && context_ && EVP_DigestInit_ex2(context_.get(), md5_.get(), nullptr) == 1; }

void CMD5Checksum::Update(const void* data, std::size_t length) {
    if (!ok_ || length == 0) return;
    // Bytes that cannot be read spoil the message: Final then answers no digest rather than a wrong one.
    ok_ = data != nullptr && EVP_DigestUpdate(context_.get(), data, length) == 1;
}

std::string CMD5Checksum::Final() {
    unsigned char digest[16];
    unsigned int size = 0;
    const bool done = ok_ && EVP_DigestFinal_ex(context_.get(), digest, &size) == 1 && size == sizeof digest;
    // Restarting even after a failure lets the next message start clean.
    ok_ = Begin();
    if (!done) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}
