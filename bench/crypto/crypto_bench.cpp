// Hashing through the wrappers beside the same digest done directly with OpenSSL's EVP, on the
// same 64 MB buffer in the same run, and the cost of checking a signed script.
#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "script/SignatureCheck.h"
#include "support/crypto/KeyPem.h"
#include "support/crypto/SignedText.h"
#include "support/crypto/VxCryptoHashWin.h"

namespace {

constexpr std::size_t kBufferSize = 64u << 20;

const std::vector<std::uint8_t>& Buffer() {
    static const std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> b(kBufferSize);
        std::uint32_t x = 2463534242u;
        for (auto& byte : b) {  // xorshift: incompressible, reproducible content
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<std::uint8_t>(x);
        }
        return b;
    }();
    return buffer;
}

void BM_Sha256Wrapper(benchmark::State& state) {
    const auto& buffer = Buffer();
    VxCryptoLib::CVxCryptoHashWin hash;
    if (hash.Initialize(VxCryptoLib::CRYPTO_HASH_ALG_SHA256) != VxCryptoLib::kSuccess) {
        state.SkipWithError("Initialize failed");
        return;
    }
    std::uint8_t digest[32];
    for (auto _ : state) {
        if (hash.Hash(buffer.data(), buffer.size(), digest) != VxCryptoLib::kSuccess)
            state.SkipWithError("Hash failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void BM_Sha256BareEvp(benchmark::State& state) {
    const auto& buffer = Buffer();
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[32];
    for (auto _ : state) {
        if (EVP_DigestInit_ex2(context, md, nullptr) != 1 ||
            EVP_DigestUpdate(context, buffer.data(), buffer.size()) != 1 ||
            EVP_DigestFinal_ex(context, digest, nullptr) != 1) {
            state.SkipWithError("EVP failed");
        }
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// A 20 kB script signed with the demo key, checked as the host checks it.
void BM_ScriptSignatureCheck(benchmark::State& state) {
    std::ifstream keyFile(LODESTAR_EXAMPLES_DIR "/keys/demo-signing-key.pem");
    const std::string pem((std::istreambuf_iterator<char>(keyFile)), std::istreambuf_iterator<char>());
    const auto d = VxCryptoLib::PrivateKeyFromPem(pem);
    std::string script;
    while (script.size() < 20000) script += "function f() { return external.PluginFactory.Create('system'); }\n";
    std::string trailer;
    if (!d || VxCryptoLib::MakeSignatureTrailer(d->data(), script, VxCryptoLib::TrailerStyle::Script, trailer) !=
                  VxCryptoLib::kSuccess) {
        state.SkipWithError("cannot sign with the demo key");
        return;
    }
    const std::string text = script + trailer;
    for (auto _ : state) {
        std::size_t signedLength = 0;
        if (!Zentra::Script::SignatureCheck::VerifySignature(text.data(), text.size(), signedLength)) {
            state.SkipWithError("the signature did not verify");
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Sha256Wrapper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256BareEvp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptSignatureCheck)->Unit(benchmark::kMicrosecond);
