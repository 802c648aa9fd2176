// The crypto library's status codes: every operation of VxCryptoLib answers one of them; nothing
// throws except out-of-memory in the standard containers.
//
// 0 is success; every failure is non-zero. OpenSSL failures are mapped onto the code that names
// their cause (an unknown algorithm, a bad parameter, bad padding); a signature that does not
// verify is kInvalidState. Pure constants and a pure function: any thread.
#pragma once

#include <cstdint>

namespace VxCryptoLib {

using VxStatus = std::uint32_t;

enum : VxStatus {
    kSuccess = 0,
    kNotSupported = 0x80000001,
    kUnsuccessful = 0x80000002,
    kHmacNotSupported = 0x80000003,
    kBufferTooSmall = 0x80000004,
    kNotImplemented = 0x80000005,
    kInvalidBufferSize = 0x80000006,
    kAuthTagMismatch = 0x80000007,
    kDataError = 0x80000008,
    kInvalidHandle = 0x80000009,
    kInvalidParameter = 0x8000000A,
    kNoMemory = 0x8000000B,
    kNotFound = 0x8000000C,
    kInvalidState = 0x8000000D,
};

// The status name used in diagnostics ("STATUS_SUCCESS", "STATUS_INVALID_PARAMETER", ...);
// "STATUS_UNKNOWN" for any other code.
const char* StatusName(VxStatus status);

}  // namespace VxCryptoLib
