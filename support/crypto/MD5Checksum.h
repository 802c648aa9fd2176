// CMD5Checksum: the MD5 digest (RFC 1321) of a byte stream as 32 lower-case hexadecimal digits,
// for checksums of downloaded files and the updater's MD5 substitution (not for security).
//
// Use: construct, Update any number of times, then Final, which returns the digest and starts a
// new message. One thread at a time. Failure: Final returns an empty text when this OpenSSL
// offers no MD5 (a FIPS-only configuration) or Update was given null data with a length; nothing
// throws except out-of-memory.
#pragma once

#include <cstddef>
#include <string>

#include "support/crypto/OpenSslHandles.h"

class CMD5Checksum {
public:
    CMD5Checksum();
    virtual ~CMD5Checksum();
    CMD5Checksum(const CMD5Checksum&) = delete;
    CMD5Checksum& operator=(const CMD5Checksum&) = delete;

    void Update(const void* data, std::size_t length);
    std::string Final();

private:
    bool Begin();

    VxCryptoLib::detail::EvpMd md5_;
    VxCryptoLib::detail::EvpMdCtx context_;
    bool ok_ = false;  // the context holds a message in progress
};
