// Signed PE images, cabinets and programs come from the network: finding their signature and the
// ranges the image hash covers must answer on any bytes, never read outside them, and describe
// only ranges inside the file, in order, apart from the signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/trust/ImageHash.h"
#include "platform/trust/SignatureLocator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Lodestar::Trust;
    const SpanSource file({data, size});
    SignatureLocation location;
    std::string error;
    if (!LocateSignature(file, location, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const ByteRange signature = location.signature;
    if (signature.size == 0 || signature.offset > size || signature.size > size - signature.offset) std::abort();
    if (data[signature.offset] != 0x30) std::abort();
    std::uint64_t end = 0;
    for (const auto& range : location.covered) {
        if (range.offset < end || range.offset > size || range.size > size - range.offset) std::abort();
        end = range.offset + range.size;
    }
    if (end > signature.offset) std::abort();  // the hash never covers the signature
    std::vector<std::uint8_t> digest;
    if (!ImageHash(file, location.covered, "SHA256", digest) || digest.size() != 32) std::abort();
    return 0;
}
