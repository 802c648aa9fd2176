// enlist: registers or unregisters an application code with the analytics client (Enlist.h).
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/SafeLibrarySearch.h"
#include "platform/text/Utf.h"
#include "registrar/Enlist.h"
#include "support/cli/CommandLineHelp.h"

namespace {

// Help text for AnswerHelpOrVersion; the $(...) folder in it is plain text and is not expanded
// here.
constexpr const char* kUsage =
    "Usage: enlist /register=CODE\n"
    "  or:  enlist /unregister=CODE\n"
    "Registers or unregisters an application code with the analytics client, in the app registry\n"
    "$(FOLDERID_ProgramFilesCommon)\\Veltra\\Trellis\\appregistry.dat. When the last code is\n"
    "unregistered, the client's uninstall step runs. '-' may stand for '/'. Nothing is printed.\n"
    "\n"
    "Options:\n"
    "  /register=CODE    add CODE to the app registry\n"
    "  /unregister=CODE  remove CODE; when it was the last one, run the uninstall step\n"
    "  -h, --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Exit status: 0 for success; 1 for anything else (a wrong command line, an unreadable or\n"
    "malformed registry file, an empty code, a code already registered or not registered, a file\n"
    "that cannot be written, an uninstall step that failed).\n";

}  // namespace

int main(int argc, char** argv) {
    // Help and version are answered only as the single argument, before anything else runs; -h is
    // mapped to --help.
    if (argc == 2) {
        const std::string_view first = argv[1];
        // A returned status means the option was handled and becomes the exit status; otherwise
        // the argument falls through to registration.
        if (const auto status = Lodestar::Cli::AnswerHelpOrVersion(first == "-h" ? "--help" : first, "enlist", kUsage))
            return *status;
    }
    // If the safe library search cannot be enabled, nothing else runs.
    if (!Lodestar::Process::EnableSafeLibrarySearch()) return Zentra::Registrar::kExitFailure;
    try {
        std::vector<std::wstring> arguments;
        // Every argument is converted, argv[0] included, so `arguments` starts with the program
        // name.
        for (int i = 0; i < argc; ++i) {
            // Replacement characters would make different codes the same one: refuse instead.
            auto argument = Lodestar::Text::TryUtf8ToWide(argv[i]);
            if (!argument) return Zentra::Registrar::kExitFailure;
            arguments.push_back(std::move(*argument));
        }
        // The exit status is whatever CEnlist::Run returns; an exception anywhere becomes
        // kExitFailure.
        return Zentra::Registrar::CEnlist().Run(arguments);
    } catch (...) {
        return Zentra::Registrar::kExitFailure;
    }
}
