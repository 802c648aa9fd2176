// lodestar-sign: makes signing keys, signs scripts, update files and programs, and checks their
// signatures as the engine and the updater do.
//
//   lodestar-sign keygen PRIVATE.pem PUBLIC.pem
//   lodestar-sign script [--in-place] KEY.pem FILE
//   lodestar-sign update [--in-place] KEY.pem FILE
//   lodestar-sign append [--in-place] KEY.pem CERTS.pem FILE
//   lodestar-sign verify-script FILE
//   lodestar-sign verify-update FILE
//   lodestar-sign verify-file FILE
//
// Signing a script or update file appends the signature trailer (a comment holding the ECDSA P-256
// signature of the file's bytes); "append" appends a PKCS#7 signature in the layout of signed Linux
// kernel modules, made with a code-signing certificate and key. The signed copy goes to standard
// output, or replaces FILE with --in-place. The checks use the key material built into this
// program, as the engine and the updater do. Exit status: 0 done or valid, 1 failed or not valid
// (the reason on standard error), 2 usage error.
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/ReplaceFile.h"
#include "platform/text/Utf.h"
#include "platform/trust/AppendedSignature.h"
#include "plugins/system/FileUtility.h"
#include "script/SignatureCheck.h"
#include "support/cli/CommandLineHelp.h"
#include "support/crypto/KeyPem.h"
#include "support/crypto/SignatureCheck.h"
#include "support/crypto/SignedText.h"
#include "support/crypto/VxCryptoSignWin.h"
#include "support/logging/DiagnosticLogger.h"
#include "tools/lodestar-script/StderrLogBackend.h"

namespace {

constexpr const char* kUsage =
    "Usage: lodestar-sign keygen PRIVATE.pem PUBLIC.pem\n"
    "  or:  lodestar-sign script [--in-place] KEY.pem FILE\n"
    "  or:  lodestar-sign update [--in-place] KEY.pem FILE\n"
    "  or:  lodestar-sign append [--in-place] KEY.pem CERTS.pem FILE\n"
    "  or:  lodestar-sign verify-script FILE\n"
    "  or:  lodestar-sign verify-update FILE\n"
    "  or:  lodestar-sign verify-file FILE\n"
    "Signs scripts, update files and programs, and checks their signatures as the engine does.\n"
    "\n"
    "  keygen         make a P-256 key pair: the private key (PKCS#8 PEM, mode 0600, never\n"
    "                 overwritten) and the public key (PEM) for LODESTAR_SIGNING_PUBLIC_KEY\n"
    "  script         sign a script: append \"\\n/* <signature>*/\"\n"
    "  update         sign an update file: append \"\\n<!-- <signature>-->\"\n"
    "  append         sign any file (a Linux program) with a code-signing key: append a PKCS#7\n"
    "                 signature, its trailer and \"~Module signature appended~\"; CERTS.pem holds\n"
    "                 the key's certificate first, then its chain up to the root\n"
    "  --in-place     replace FILE with the signed text (default: write it to standard output)\n"
    "  verify-script  check FILE as the engine checks a script\n"
    "  verify-update  check FILE as the updater checks an update file\n"
    "  verify-file    check the file signature of FILE (a PE image, a cabinet or a file with an\n"
    "                 appended signature) as the updater checks what it runs and unpacks\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 done or valid, 1 failed or not valid, 2 usage error.\n";

// Hands the message to the shared command-line helper with this program's usage text; its return
// value is the exit status.
int Usage(const std::string& message) { return Lodestar::Cli::UsageError("lodestar-sign", message, kUsage); }

// Prints the reason on standard error and returns 1, the exit status for a failure, so callers can
// return it directly.
int Fail(const std::string& message) {
    std::fprintf(stderr, "lodestar-sign: %s\n", message.c_str());
    return 1;
}

// Gives the whole contents of a regular file (stat follows links), or nullopt when the path is
// missing, is not a regular file or cannot be opened. An empty file gives an empty string.
std::optional<std::string> ReadBytes(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Only a hard read error counts as a failure here; reaching the end of the file is expected.
    if (in.bad()) return std::nullopt;
    return std::move(bytes).str();
}

// Uses lstat, so a link counts as existing even when it points nowhere, and KeyGen refuses it.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// ReplaceFileContents gives 0 or an error number, which is printed with strerror and turned into
// status 1.
int WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
    if (const int error = Lodestar::Files::ReplaceFileContents(path, bytes, mode); error != 0) {
        return Fail("cannot write '" + path + "': " + std::strerror(error));
    }
    return 0;
}

// Refuses existing paths before generating anything, then writes the private key first. If the
// public key cannot be written, the private key file already written stays.
int KeyGen(const std::string& privatePath, const std::string& publicPath) {
    // Both paths pass the existence check before any write, so one path for both would have the
    // public key replace the private one.
    if (privatePath == publicPath) return Usage("the private and public key files must differ");
    for (const auto& path : {privatePath, publicPath}) {
        if (Exists(path)) return Fail("'" + path + "' exists; not overwritten");
    }
    VxCryptoLib::CVxCryptoSignWin signer(std::make_unique<VxCryptoLib::CVxCryptoHashWin>());
    // xy takes the 64-byte public point (two 32-byte P-256 coordinates), d the 32-byte private
    // scalar.
    std::array<std::uint8_t, 64> xy{};
    std::array<std::uint8_t, 32> d{};
    if (signer.Initialize() != VxCryptoLib::kSuccess ||
        signer.GenerateKeyPair(xy.data(), xy.size(), d.data(), d.size()) != VxCryptoLib::kSuccess) {
        return Fail("cannot generate a key pair");
    }
    const std::string privatePem = VxCryptoLib::PrivateKeyToPem(d);
    const std::string publicPem = VxCryptoLib::PublicKeyToPem(xy);
    // The raw scalar is wiped as soon as its PEM form exists, before either file is written.
    OPENSSL_cleanse(d.data(), d.size());
    // An empty PEM string is taken as an encoding failure.
    if (privatePem.empty() || publicPem.empty()) return Fail("cannot encode the key pair");
    if (const int status = WriteFile(privatePath, privatePem, 0600); status != 0) return status;
    return WriteFile(publicPath, publicPem, 0644);
}

// Signs a script (update false) or an update file (update true). It reads and parses the key,
// reads the file, refuses an empty one, makes the trailer in Script or Markup style and writes
// file and trailer together, in place or to standard output.
int Sign(bool update, bool inPlace, const std::string& keyPath, const std::string& path) {
    const auto keyPem = ReadBytes(keyPath);
    if (!keyPem) return Fail("cannot read key '" + keyPath + "'");
    auto d = VxCryptoLib::PrivateKeyFromPem(*keyPem);
    if (!d) return Fail("'" + keyPath + "' holds no P-256 private key");
    const auto content = ReadBytes(path);
    if (!content) return Fail("cannot read '" + path + "'");
    if (content->empty()) return Fail("'" + path + "' is empty; there is nothing to sign");
    // The engine reads scripts as UTF-8 text up to the first NUL and checks the signature over the
    // text's UTF-8 form: anything it would not read back byte for byte could never verify.
    if (!update && (content->find('\0') != std::string::npos ||
                    Lodestar::Text::WideToUtf8(Lodestar::Text::Utf8ToWide(*content)) != *content)) {
        return Fail("'" + path + "' is not UTF-8 text without NUL characters; the engine could not verify it");
    }
    std::string trailer;
    const auto status = VxCryptoLib::MakeSignatureTrailer(
        d->data(), *content, update ? VxCryptoLib::TrailerStyle::Markup : VxCryptoLib::TrailerStyle::Script, trailer);
    // Wiped before the status check, so the key is cleared on a failed signing too.
    OPENSSL_cleanse(d->data(), d->size());
    if (status != VxCryptoLib::kSuccess) {
        return Fail(std::string("signing failed: ") + VxCryptoLib::StatusName(status));
    }
    // The replaced file gets mode 0644 whatever mode it had; without --in-place nothing is written
    // to FILE.
    if (inPlace) return WriteFile(path, *content + trailer, 0644);
    std::fwrite(content->data(), 1, content->size(), stdout);
    std::fwrite(trailer.data(), 1, trailer.size(), stdout);
    // A failed flush of standard output is reported as status 1.
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write standard output");
}

// Checks a script (update false) or an update file (update true) as the engine or updater does.
// signedLength is filled by the verifier and printed on standard output on success; a refusal goes
// to standard error with status 1.
int Verify(bool update, const std::string& path) {
    std::size_t signedLength = 0;
    bool valid = false;
    if (update) {
        const auto bytes = ReadBytes(path);
        if (!bytes) return Fail("cannot read '" + path + "'");
        // An update file is checked on its raw bytes.
        valid = NBoot::NSignatureCheck::VerifySignature(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                                        bytes->size(), signedLength);
    } else {
        // ReadBytes here only confirms a readable regular file; the text checked comes from
        // CFileUtility::ReadFile, re-encoded as UTF-8.
        if (!ReadBytes(path)) return Fail("cannot read '" + path + "'");
        // Read as the engine reads its script, checked on the same UTF-8 form.
        const std::string text = Lodestar::Text::WideToUtf8(
            Zentra::Analytics::CFileUtility::ReadFile(Lodestar::Text::Utf8ToWide(path).c_str()));
        valid = Zentra::Script::SignatureCheck::VerifySignature(text.c_str(), text.size(), signedLength);
    }
    if (!valid) {
        std::fprintf(stderr, "%s: signature not valid\n", path.c_str());
        return 1;
    }
    std::printf("%s: signature valid (%zu bytes signed)\n", path.c_str(), signedLength);
    return 0;
}

// Refuses a file that already ends with the marker, then asks MakeAppendedSignature for the
// signature block made with the key and certificate chain. Its error text becomes the failure
// message.
int Append(bool inPlace, const std::string& keyPath, const std::string& certificatesPath, const std::string& path) {
    const auto keyPem = ReadBytes(keyPath);
    if (!keyPem) return Fail("cannot read key '" + keyPath + "'");
    const auto certificatesPem = ReadBytes(certificatesPath);
    if (!certificatesPem) return Fail("cannot read certificates '" + certificatesPath + "'");
    const auto content = ReadBytes(path);
    if (!content) return Fail("cannot read '" + path + "'");
    if (content->ends_with(Lodestar::Trust::kAppendedSignatureMarker)) {
        return Fail("'" + path + "' already carries an appended signature");
    }
    std::string appended, error;
    if (!Lodestar::Trust::MakeAppendedSignature(*content, *keyPem, *certificatesPem, appended, error)) {
        return Fail(error);
    }
    // Mode 0755, since the signed file is a program.
    if (inPlace) return WriteFile(path, *content + appended, 0755);
    std::fwrite(content->data(), 1, content->size(), stdout);
    std::fwrite(appended.data(), 1, appended.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write standard output");
}

// Prints the verdict and each detail on standard output, "-" for an empty value. Only an untrusted
// file gets the "refused:" line, the reason repeated on standard error, and status 1.
int VerifyFile(const std::string& path) {
    const auto verdict = NBoot::NSignatureCheck::CheckFileSignature(path);
    auto field = [](const char* name, const std::string& value) {
        std::printf("  %-16s %s\n", name, value.empty() ? "-" : value.c_str());
    };
    std::printf("%s: %s\n", path.c_str(), verdict.trusted ? "signature trusted" : "signature not trusted");
    // The kind is named only when a signature was located.
    field("kind:", verdict.located ? Lodestar::Trust::SignedFileKindName(verdict.kind) : "");
    field("signer:", verdict.signer);
    field("organisation:", verdict.organisation);
    field("root thumbprint:", verdict.rootThumbprint);
    // A signing time prints as its UTC text with its source. Without one, "none (checked at the
    // current time)" appears only when a root thumbprint was found, otherwise "-".
    field("signing time:", verdict.signingTime
                               ? Lodestar::Trust::UtcTimeText(*verdict.signingTime) + " (" + verdict.timeSource + ")"
                           : verdict.rootThumbprint.empty() ? ""
                                                            : "none (checked at the current time)");
    if (verdict.trusted) return 0;
    field("refused:", verdict.reason);
    std::fprintf(stderr, "%s: signature not trusted: %s\n", path.c_str(), verdict.reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // args holds everything after the program name; the first is the command, and -h is answered
    // as --help.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    if (const auto status =
            Lodestar::Cli::AnswerHelpOrVersion(command == "-h" ? "--help" : command, "lodestar-sign", kUsage))
        return *status;
    bool inPlace = false;
    std::vector<std::string> operands;
    for (const auto& arg : args) {
        // --in-place may stand anywhere among the operands, but only for the three signing
        // commands; for the others it falls to the unknown-option branch. A lone "-" is kept as an
        // operand.
        if (arg == "--in-place" && (command == "script" || command == "update" || command == "append")) {
            inPlace = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg + " for " + command);
        } else {
            operands.push_back(arg);
        }
    }
    // The checks' own diagnostics say why a signature is refused.
    Zentra::CDiagnosticLogger::SetBackendFactory(
        [](const Zentra::LoggerIdentity&) { return std::make_unique<Lodestar::Tools::StderrLogBackend>(1); });
    // Each branch below assigns status, the operand count deciding between the command and a usage
    // error.
    int status = 2;
    if (command == "keygen") {
        status = operands.size() == 2 ? KeyGen(operands[0], operands[1]) : Usage("keygen needs PRIVATE.pem PUBLIC.pem");
    } else if (command == "script" || command == "update") {
        status = operands.size() == 2 ? Sign(command == "update", inPlace, operands[0], operands[1])
                                      : Usage(command + " needs KEY.pem FILE");
    } else if (command == "append") {
        status = operands.size() == 3 ? Append(inPlace, operands[0], operands[1], operands[2])
                                      : Usage("append needs KEY.pem CERTS.pem FILE");
    } else if (command == "verify-file") {
        status = operands.size() == 1 ? VerifyFile(operands[0]) : Usage("verify-file needs FILE");
    } else if (command == "verify-script" || command == "verify-update") {
        status =
            operands.size() == 1 ? Verify(command == "verify-update", operands[0]) : Usage(command + " needs FILE");
    } else {
        status = Usage("unknown command " + command);
    }
    // The logger is destroyed after the command has run, whichever branch was taken.
    Zentra::CDiagnosticLogger::Destroy();
    return status;
}
