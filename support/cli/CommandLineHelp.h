// CommandLineHelp: the "--help" and "--version" answers and the usage error that every Lodestar
// program gives in the usual GNU form, so that they read alike and help2man can make each
// program's manual page from them.
//
//   --help     the program's usage text on standard output, exit status 0
//   --version  "NAME (Lodestar) VERSION" on standard output, exit status 0
//   a usage error  "NAME: MESSAGE" and the usage text on standard error, exit status 2
//
// A usage text starts with "Usage: NAME ..." (further forms on lines starting "  or:  NAME ...").
// Stateless; any thread. Failure: none (a failed write to a closed stream is ignored).
#pragma once

#include <optional>
#include <string_view>

namespace Lodestar::Cli {

inline constexpr int kUsageErrorStatus = 2;

// The product's version, "1.6.0".
const char* ProductVersion();

// Prints the version line of `program` on standard output.
void PrintVersion(std::string_view program);

// For an argument "--help" or "--version": prints the answer and gives the exit status (0);
// nothing for any other argument.
std::optional<int> AnswerHelpOrVersion(std::string_view argument, std::string_view program, std::string_view usage);

// Prints "PROGRAM: MESSAGE" (when `message` is not empty) and the usage on standard error; gives 2.
int UsageError(std::string_view program, std::string_view message, std::string_view usage);

}  // namespace Lodestar::Cli
