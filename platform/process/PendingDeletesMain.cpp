// lodestar-pending-deletes: the boot step that carries out the deletions requested for the next
// boot (PendingFileOperations.h).
//
//   lodestar-pending-deletes          do the deletions recorded during earlier boots
//   lodestar-pending-deletes --all    do all of them, also those of this boot
//   lodestar-pending-deletes --list   print the recorded deletions, change nothing
//
// Exit code 0 when the list was read and rewritten (deletions that failed are reported on standard
// error but still leave the list), 1 when it could not be, 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process/PendingFileOperations.h"
#include "support/cli/CommandLineHelp.h"

namespace {

constexpr const char* kUsage =
    "Usage: lodestar-pending-deletes [--all | --list]\n"
    "Carries out the deletions requested for the next boot; run once at boot by\n"
    "lodestar-pending-deletes.service.\n"
    "\n"
    "Options:\n"
    "  (none)         do the deletions recorded during earlier boots\n"
    "  --all          do all of them, also those of this boot\n"
    "  --list         print the recorded deletions (boot id, tab, path), change nothing\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 when the list was read and rewritten (deletions that failed are reported on\n"
    "standard error but still leave the list); 1 when it could not be; 2 for a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace Lodestar::Process;
    if (argc > 2) return Lodestar::Cli::UsageError("lodestar-pending-deletes", "too many arguments", kUsage);
    const char* option = argc == 2 ? argv[1] : "";
    if (const auto status = Lodestar::Cli::AnswerHelpOrVersion(std::strcmp(option, "-h") == 0 ? "--help" : option,
                                                               "lodestar-pending-deletes", kUsage))
        return *status;
    if (std::strcmp(option, "--list") == 0) {
        const auto list = ReadPendingDeletes();
        if (!list) return 1;
        for (const auto& e : *list) std::printf("%s\t%s\n", e.bootId.c_str(), e.path.c_str());
        return 0;
    }
    const bool all = std::strcmp(option, "--all") == 0;
    if (!all && option[0] != '\0') {
        return Lodestar::Cli::UsageError("lodestar-pending-deletes", std::string("unknown option ") + option, kUsage);
    }
    const auto outcome = RunPendingDeletes(all ? std::string() : CurrentBootId());
    if (!outcome) {
        std::fprintf(stderr, "lodestar-pending-deletes: cannot read or rewrite %s\n",
                     PendingFileOperationsPath().c_str());
        return 1;
    }
    if (outcome->failed != 0)
        std::fprintf(stderr, "lodestar-pending-deletes: %zu deletion(s) failed\n", outcome->failed);
    return 0;
}
