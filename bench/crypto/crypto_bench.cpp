// Hashing through the wrappers beside the same digest done directly with OpenSSL's EVP, on the
// same 64 MB buffer in the same run; the cost of checking a signed script; and the file signature
// check of a 20 MB PE image signed by osslsigncode with the demo publisher's certificate, beside
// its image hash alone and a bare SHA-256 of as many bytes.
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/trust/FileSignature.h"
#include "platform/trust/ImageHash.h"
#include "script/SignatureCheck.h"
#include "support/crypto/KeyPem.h"
#include "support/crypto/SignatureCheck.h"
#include "support/crypto/SignedText.h"
#include "support/crypto/VxCryptoHashWin.h"
#include "tests/testing/PeBuilder.h"

namespace {

// 64 << 20 is 67 108 864 bytes, which is also large enough to supply the 20 MiB image padding.
constexpr std::size_t kBufferSize = 64u << 20;

// The buffer is built once, on the first call, by a function-local static. The hash benchmarks and
// SignedImage share it, so it is filled only once per run.
const std::vector<std::uint8_t>& Buffer() {
    static const std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> b(kBufferSize);
        std::uint32_t x = 2463534242u;
        for (auto& byte : b) {  // xorshift: incompressible, reproducible content
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Only the low 8 bits of each state are kept.
            byte = static_cast<std::uint8_t>(x);
        }
        return b;
    }();
    return buffer;
}

void BM_Sha256Wrapper(benchmark::State& state) {
    const auto& buffer = Buffer();
    VxCryptoLib::CVxCryptoHashWin hash;
    // Initializing outside the loop makes each iteration time only Hash over the whole buffer. A
    // failure skips the benchmark and returns before the loop.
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
    // The SHA-256 implementation is fetched once, outside the loop, and one context is reused for
    // every iteration.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[32];
    for (auto _ : state) {
        // EVP_DigestInit_ex2 resets the reused context each time. All three calls signal success
        // by returning 1, and the || chain stops at the first failure.
        if (EVP_DigestInit_ex2(context, md, nullptr) != 1 ||
            EVP_DigestUpdate(context, buffer.data(), buffer.size()) != 1 ||
            EVP_DigestFinal_ex(context, digest, nullptr) != 1) {
            state.SkipWithError("EVP failed");
        }
        benchmark::DoNotOptimize(digest);
    }
    // The context is freed before the digest it refers to.
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// A 20 kB script signed with the demo key, checked as the host checks it.
void BM_ScriptSignatureCheck(benchmark::State& state) {
    // LODESTAR_EXAMPLES_DIR is a string literal joined to the relative path at compile time.
    std::ifstream keyFile(LODESTAR_EXAMPLES_DIR "/keys/demo-signing-key.pem");
    const std::string pem((std::istreambuf_iterator<char>(keyFile)), std::istreambuf_iterator<char>());
    const auto d = VxCryptoLib::PrivateKeyFromPem(pem);
    std::string script;
    while (script.size() < 20000) script += "function f() { return external.PluginFactory.Create('system'); }\n";
    std::string trailer;
    // The benchmark is skipped if no key is parsed from the PEM or if building the trailer fails.
    if (!d || VxCryptoLib::MakeSignatureTrailer(d->data(), script, VxCryptoLib::TrailerStyle::Script, trailer) !=
                  VxCryptoLib::kSuccess) {
        state.SkipWithError("cannot sign with the demo key");
        return;
    }
    // The verified text is the script followed by its trailer. signedLength is filled in by the
    // check but not used.
    const std::string text = script + trailer;
    for (auto _ : state) {
        std::size_t signedLength = 0;
        if (!Zentra::Script::SignatureCheck::VerifySignature(text.data(), text.size(), signedLength)) {
            state.SkipWithError("the signature did not verify");
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// 20 << 20 is 20 971 520 bytes, the exact size of the unsigned image after padding.
constexpr std::size_t kImageSize = 20u << 20;

// A 20 MB PE image (a small image with 20 MB of data after its section) signed with the demo
// publisher's certificate in a temporary folder, removed at exit. Empty when it cannot be made.
struct SignedImage {
    // Stays empty when mkdtemp fails, and the destructor then removes nothing.
    std::string folder;
    // Stays empty when the folder or the signing fails. The file benchmarks check only this field.
    std::string path;

    SignedImage() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lodestar-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of pattern.
        if (mkdtemp(pattern.data()) == nullptr) return;
        folder = pattern;
        Lodestar::Testing::Bytes image = Lodestar::Testing::BuildSamplePe(u"1.0.0.0");
        const auto& data = Buffer();
        // Appends kImageSize minus the sample's size in bytes from Buffer, so the file is exactly
        // kImageSize. This assumes the sample PE is smaller than that.
        image.insert(image.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kImageSize - image.size()));
        Lodestar::Testing::WriteFileBytes(folder + "/unsigned.exe", image);
        const std::string keys = LODESTAR_EXAMPLES_DIR "/keys/";
        // Paths are single-quoted for the shell, and all output is discarded. Success is judged
        // only by an exit status of 0.
        const std::string command = std::string(LODESTAR_OSSLSIGNCODE_PROGRAM) + " sign -certs '" + keys +
                                    "demo-code-signing.pem' -key '" + keys +
                                    "demo-code-signing-key.pem' -h sha256 -in '" + folder + "/unsigned.exe' -out '" +
                                    folder + "/signed.exe' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) path = folder + "/signed.exe";
    }
    // Runs at static destruction, so the folder goes away when the program exits.
    ~SignedImage() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

// Built on first use, so signing runs at most once and both file benchmarks read the same signed
// file.
const SignedImage& Image() {
    static const SignedImage image;
    return image;
}

void BM_FileSignatureCheck20MB(benchmark::State& state) {
    const auto& image = Image();
    if (image.path.empty()) {
        state.SkipWithError("cannot sign the image with osslsigncode");
        return;
    }
    for (auto _ : state) {
        const auto verdict = NBoot::NSignatureCheck::CheckFileSignature(image.path);
        // The verdict's reason becomes the skip message.
        if (!verdict.trusted) state.SkipWithError(verdict.reason.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

// Finding the signature and hashing the image, from the same file, without the PKCS#7 checks.
void BM_PeImageHash20MB(benchmark::State& state) {
    const auto& image = Image();
    if (image.path.empty()) {
        state.SkipWithError("cannot sign the image with osslsigncode");
        return;
    }
    for (auto _ : state) {
        int error = 0;
        const auto file = Lodestar::Trust::FileSource::Open(image.path, error);
        Lodestar::Trust::SignatureLocation location;
        std::string why;
        std::vector<std::uint8_t> digest;
        // The || chain stops at the first failing step. The region reported in location.covered is
        // what gets hashed.
        if (!file || !Lodestar::Trust::LocateSignature(*file, location, why) ||
            !Lodestar::Trust::ImageHash(*file, location.covered, "SHA256", digest)) {
            state.SkipWithError("cannot hash the image");
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

// The floor: SHA-256 of 20 MB already in memory.
void BM_Sha256BareEvp20MB(benchmark::State& state) {
    const auto& buffer = Buffer();
    unsigned char digest[32];
    for (auto _ : state) {
        // A one-shot digest over the first kImageSize bytes of the 64 MiB buffer, matching the
        // image size without any file access.
        if (EVP_Q_digest(nullptr, "SHA256", nullptr, buffer.data(), kImageSize, digest, nullptr) != 1) {
            state.SkipWithError("EVP failed");
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

}  // namespace

// UseRealTime reports wall-clock time instead of the main thread's CPU time. This matters for the
// file benchmarks, whose cost includes I/O.
BENCHMARK(BM_Sha256Wrapper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256BareEvp)->Unit(benchmark::kMillisecond)->UseRealTime();
// Only the script check uses CPU time, in microseconds, because it is small and in memory.
BENCHMARK(BM_ScriptSignatureCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileSignatureCheck20MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeImageHash20MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256BareEvp20MB)->Unit(benchmark::kMillisecond)->UseRealTime();
