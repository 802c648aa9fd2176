// Test support: signs text the way lodestar-sign does, with the demo private key of
// examples/keys/ (whose public key is built in by default) or another PEM key. The test program
// defines LODESTAR_EXAMPLES_DIR and links lodestar_crypto.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/crypto/KeyPem.h"
#include "support/crypto/SignedText.h"
#include "tests/testing/RunProgram.h"

namespace Lodestar::Testing {

// `content` followed by its signature trailer made with the private key in `keyPem`.
inline std::string SignWith(const std::string& keyPem, const std::string& content,
                            VxCryptoLib::TrailerStyle style = VxCryptoLib::TrailerStyle::Script) {
    const auto d = VxCryptoLib::PrivateKeyFromPem(keyPem);
    EXPECT_TRUE(d.has_value()) << "not a P-256 private key";
    if (!d) return content;
    std::string trailer;
    EXPECT_EQ(VxCryptoLib::MakeSignatureTrailer(d->data(), content, style, trailer), VxCryptoLib::kSuccess);
    return content + trailer;
}

inline std::string DemoSigningKeyPath() { return std::string(LODESTAR_EXAMPLES_DIR) + "/keys/demo-signing-key.pem"; }

inline std::string DemoSigned(const std::string& content,
                              VxCryptoLib::TrailerStyle style = VxCryptoLib::TrailerStyle::Script) {
    return SignWith(ReadWholeFile(DemoSigningKeyPath()), content, style);
}

}  // namespace Lodestar::Testing
