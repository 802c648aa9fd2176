// lodestar-update: runs an update file through the same updater the script's "xmlUpdate" plugin
// uses, and prints the walk as it happens.
//
//   lodestar-update run URL|FILE --extract-dir DIR [--var NAME=VALUE]... [--self-update] [--dry-run]
//
// Exit status: 0 when the run succeeded (or the code of an EXIT element, modulo 256), 1 when it
// stopped on a failure, 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Utf.h"
#include "support/cli/CommandLineHelp.h"
#include "support/logging/DiagnosticLogger.h"
#include "support/logging/LogLevel.h"
#include "tools/lodestar-script/StderrLogBackend.h"
#include "tools/lodestar-update/WalkPrinter.h"
#include "updater/UpdaterLog.h"
#include "updater/ZUVPlugin.h"

namespace {

constexpr const char* kUsage =
    "Usage: lodestar-update run URL|FILE --extract-dir DIR [--var NAME=VALUE]... [--self-update] [--dry-run]\n"
    "\n"
    "Runs the update file at URL (http or https) or in FILE with the updater of the \"xmlUpdate\"\n"
    "plugin, as the plugin's Initialize and Update would, and prints every UPDATE, precondition,\n"
    "command, EXIT and REDIRECT as it happens, then the updater's variables.\n"
    "  --extract-dir DIR   the plugin's extract directory (the variable \".\")\n"
    "  --var NAME=VALUE    sets a variable after initialising (repeatable)\n"
    "  --self-update       SELF_UPDATE_ALLOWED is \"TRUE\" (default \"FALSE\")\n"
    "  --dry-run           evaluates substitutions and preconditions but runs no command\n"
    "  -h, --help          display this help and exit\n"
    "      --version       output version information and exit\n"
    "\n"
    "Exit status: 0 (or the code of an EXIT), 1 when the run failed, 2 for a usage error.\n";

int UsageError(const std::string& message) { return Lodestar::Cli::UsageError("lodestar-update", message, kUsage); }

bool IsUrl(const std::string& text) {
    return strncasecmp(text.c_str(), "http://", 7) == 0 || strncasecmp(text.c_str(), "https://", 8) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Mapping -h to --help lets the shared helper answer both; when it returns a status the
    // program exits with it before "run" is checked.
    if (argc >= 2) {
        const std::string first = argv[1];
        if (const auto status =
                Lodestar::Cli::AnswerHelpOrVersion(first == "-h" ? "--help" : first, "lodestar-update", kUsage))
            return *status;
    }
    if (argc < 2 || std::strcmp(argv[1], "run") != 0) return UsageError("the command is \"run\"");
    std::string source;
    std::string extractDir;
    std::vector<std::pair<std::wstring, std::wstring>> variables;
    bool selfUpdate = false;
    bool dryRun = false;
    // Options may come in any order; the single argument that is not an option is the source, and
    // a lone "-" counts as a source because only longer dash words are options.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--self-update") {
            selfUpdate = true;
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--extract-dir" || arg == "--var") {
            if (i + 1 >= argc) return UsageError(arg + " needs a value");
            const std::string value = argv[++i];
            // A repeated --extract-dir keeps the last value, while --var values accumulate in
            // order.
            if (arg == "--extract-dir") {
                extractDir = value;
                continue;
            }
            const auto text = Lodestar::Text::TryUtf8ToWide(value);
            // Splitting at the first '=' lets the value contain '=': "A=b=c" sets A to "b=c" and
            // "A=" sets an empty value, while "=x", a missing '=' or text that is not UTF-8 is
            // rejected.
            const std::size_t equals = text ? text->find(L'=') : std::wstring::npos;
            if (equals == std::wstring::npos || equals == 0) return UsageError("--var needs NAME=VALUE");
            variables.emplace_back(text->substr(0, equals), text->substr(equals + 1));
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else if (source.empty()) {
            source = arg;
        } else {
            return UsageError("only one URL or FILE may be given");
        }
    }
    // Checked after the loop so option order does not matter; the UTF-8 conversion is checked only
    // once both are present.
    if (source.empty()) return UsageError("no URL or FILE given");
    if (extractDir.empty()) return UsageError("--extract-dir is required");
    const auto wideSource = Lodestar::Text::TryUtf8ToWide(source);
    const auto wideExtractDir = Lodestar::Text::TryUtf8ToWide(extractDir);
    if (!wideSource || !wideExtractDir) return UsageError("arguments must be UTF-8 text");

    std::vector<std::uint8_t> document;
    // A file is read whole before the updater starts, so an unreadable file exits with 1 before
    // any initialisation; a URL leaves the buffer empty and is fetched by the updater.
    if (!IsUrl(source)) {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "lodestar-update: cannot read '%s'\n", source.c_str());
            return 1;
        }
        document.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The plugin's own diagnostics (and TXTVER's and HASH's) print on standard error.
    Zentra::CDiagnosticLogger::SetBackendFactory([](const Zentra::LoggerIdentity&) {
        // Every logger identity gets a standard-error backend at error level, set before the
        // plugin is created.
        return std::make_unique<Lodestar::Tools::StderrLogBackend>(ETWLogging::kLevelError);
    });
    // The bar is drawn only when standard error is a terminal, so redirected runs get no
    // carriage-return output.
    Lodestar::Tools::WalkPrinter printer(stdout, stderr, ::isatty(STDERR_FILENO) != 0, dryRun);
    // The listener sends entries at or below the threshold through the printer so they indent with
    // the walk and end any bar; it holds the printer by reference, which is why it is cleared
    // before the printer goes out of scope.
    NBoot::NXmlUpdater::SetUpdaterLogListener([&printer](const NBoot::NXmlUpdater::UpdaterLogEntry& entry) {
        if (entry.level <= NBoot::NXmlUpdater::kUpdaterLogThreshold) printer.Diagnostic(std::wstring(entry.text));
    });

    // main keeps its own reference to the holder it shares with the plugin, to set variables,
    // attach the observer and run the update directly.
    auto holder = std::make_shared<Zentra::Analytics::CBSIPlugin::UpdaterHolder>();
    Zentra::Analytics::CBSIPlugin plugin(holder);
    int status = 1;
    if (!plugin.Initialize(wideExtractDir->c_str(), wideSource->c_str(), selfUpdate)) {
        std::fprintf(stderr, "lodestar-update: the updater could not be initialised\n");
    } else {
        // Set after Initialize, so a --var replaces any value Initialize gave the same name.
        for (const auto& [name, value] : variables) holder->SetVariable(name, value);
        holder->Updater().SetObserver(&printer);
        std::int32_t returnCode = 0;
        // A URL goes to Update, which fetches it; a file runs from the buffer read above.
        const bool ok = IsUrl(source) ? holder->Update(*wideSource, returnCode)
                                      : holder->ProcessBuffer(document.data(), document.size(), returnCode);
        // Detached right after the run so the updater keeps no pointer to the local printer.
        holder->Updater().SetObserver(nullptr);
        // The exit code is the low byte of the return code taken as unsigned: EXIT 300 gives 44
        // and EXIT -1 gives 255; a failed run gives 1 whatever the return code.
        status = ok ? static_cast<int>(static_cast<std::uint32_t>(returnCode) & 0xFF) : 1;
        std::printf("result: %s", ok ? "succeeded" : "failed");
        if (ok) std::printf(", return code %d", returnCode);
        std::printf("\nvariables:\n");
        // Values are shown through Quoted so control characters appear as \xNN.
        for (const auto& [name, value] : holder->Updater().GetSubstitutionManager()->Variables()) {
            std::printf("  %s = %s\n", Lodestar::Text::WideToUtf8(name).c_str(),
                        Lodestar::Text::WideToUtf8(Lodestar::Tools::Quoted(value)).c_str());
        }
    }
    std::fflush(stdout);
    NBoot::NXmlUpdater::SetUpdaterLogListener(nullptr);
    // Destroyed last, after the listener is cleared and the output flushed.
    Zentra::CDiagnosticLogger::Destroy();
    return status;
}
