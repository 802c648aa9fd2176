/*
 * Writes the GNU-style help, version and usage-error answers to stdout or stderr. Write uses
 * fwrite with each view's size, so the views need no terminating NUL.
 */
#include "support/cli/CommandLineHelp.h"

#include <cstdio>

namespace Lodestar::Cli {
namespace {

// The fwrite result is not inspected.
void Write(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

const char* ProductVersion() { return LODESTAR_VERSION_TEXT; }

void PrintVersion(std::string_view program) {
    Write(stdout, program);
    Write(stdout, " (Lodestar) ");
    Write(stdout, ProductVersion());
    Write(stdout, "\n");
}

std::optional<int> AnswerHelpOrVersion(std::string_view argument, std::string_view program, std::string_view usage) {
    if (argument == "--help") {
        Write(stdout, usage);
        return 0;
    }
    if (argument == "--version") {
        PrintVersion(program);
        return 0;
    }
    return std::nullopt;
}

int UsageError(std::string_view program, std::string_view message, std::string_view usage) {
    // An empty message prints only the usage, and the status is still 2.
    if (!message.empty()) {
        Write(stderr, program);
        Write(stderr, ": ");
        Write(stderr, message);
        Write(stderr, "\n");
    }
    Write(stderr, usage);
    return kUsageErrorStatus;
}

}  // namespace Lodestar::Cli
