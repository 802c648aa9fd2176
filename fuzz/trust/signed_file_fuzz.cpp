// The whole file check on hostile bytes: the PKCS#7 structure, the Authenticode content, signer
// information, countersignatures and time stamps, and the chain. Any input must get a verdict, a
// refusal with a reason unless it is trusted, without reading outside the bytes or leaking.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/trust/FileSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Lodestar::Trust;
    // The demo publisher and root of examples/keys/, so that seeds signed with them get far.
    static const TrustPolicy kPolicy{{"Lodestar Demo Publisher"},
                                     {{{0xA2, 0xA9, 0xAC, 0xB7, 0xEA, 0x38, 0x6A, 0xA0, 0xC9, 0x02,
                                        0x3F, 0x07, 0x3F, 0xD4, 0x6B, 0x54, 0x4D, 0xF2, 0x2A, 0xD4}}},
                                     ""};
    const SignatureVerdict verdict = CheckSignedFile(SpanSource({data, size}), kPolicy);
    if (verdict.trusted == !verdict.reason.empty()) std::abort();
    return 0;
}
