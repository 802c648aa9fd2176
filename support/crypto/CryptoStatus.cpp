/*
 * Maps each VxStatus code to the fixed name used in diagnostics, with one case per defined code
 * and "STATUS_UNKNOWN" for anything else.
 */
#include "support/crypto/CryptoStatus.h"

namespace VxCryptoLib {

const char* StatusName(VxStatus status) {
    switch (status) {
    case kSuccess:
        return "STATUS_SUCCESS";
    case kNotSupported:
        return "STATUS_NOT_SUPPORTED";
    case kUnsuccessful:
        return "STATUS_UNSUCCESSFUL";
    case kHmacNotSupported:
        return "STATUS_HMAC_NOT_SUPPORTED";
    case kBufferTooSmall:
        return "STATUS_BUFFER_TOO_SMALL";
    case kNotImplemented:
        return "STATUS_NOT_IMPLEMENTED";
    case kInvalidBufferSize:
        return "STATUS_INVALID_BUFFER_SIZE";
    case kAuthTagMismatch:
        return "STATUS_AUTH_TAG_MISMATCH";
    case kDataError:
        return "STATUS_DATA_ERROR";
    case kInvalidHandle:
        return "STATUS_INVALID_HANDLE";
    case kInvalidParameter:
        return "STATUS_INVALID_PARAMETER";
    case kNoMemory:
        return "STATUS_NO_MEMORY";
    case kNotFound:
        return "STATUS_NOT_FOUND";
    case kInvalidState:
        return "STATUS_INVALID_STATE";
    // Any value outside the enum, such as 0x8000000E, ends here.
    default:
        return "STATUS_UNKNOWN";
    }
}

}  // namespace VxCryptoLib
