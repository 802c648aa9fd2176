// Owning handles for the OpenSSL objects the crypto classes hold (platform/trust/OpenSslHandles.h),
// under the names the crypto classes use. Internal to support/crypto.
#pragma once

#include "platform/trust/OpenSslHandles.h"

namespace VxCryptoLib::detail {

using namespace Lodestar::OpenSsl;

}  // namespace VxCryptoLib::detail
