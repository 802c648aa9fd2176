// ImageHash: the digest of a file's bytes over a list of ranges, in order, as one message: the
// Authenticode image hash of a PE image or cabinet, or the digest of the content an appended
// signature covers. The bytes are read in 1 MiB pieces, never all at once.
//
// Pure function over a ByteSource; thread-safe as the source is. Failure (an unknown digest, a
// range outside the file, a read error): false; nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/trust/ByteSource.h"
#include "platform/trust/SignatureLocator.h"

namespace Lodestar::Trust {

// `digestName` is an OpenSSL digest name ("SHA256", "SHA384", "SHA512", ...).
bool ImageHash(const ByteSource& file, const std::vector<ByteRange>& ranges, std::string_view digestName,
               std::vector<std::uint8_t>& digest);

}  // namespace Lodestar::Trust
