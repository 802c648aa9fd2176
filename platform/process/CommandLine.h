// Windows-style command lines: one text split into arguments by the rules Windows programs (and
// CommandLineToArgvW) use, and arguments quoted back into such a text.
//
// Splitting rules:
//   - The first argument (the program) ends at the first space or tab outside quotation marks;
//     quotation marks in it only group and are removed, backslashes are taken literally.
//   - In every later argument: 2n backslashes before a quotation mark give n backslashes and the
//     mark toggles quoting; 2n+1 backslashes before it give n backslashes and a literal mark;
//     backslashes not followed by a mark are literal; inside quotes, "" gives a literal mark and
//     quoting goes on (the C runtime's rule since 2008); spaces and tabs outside quotes separate
//     arguments, and an argument written as "" is an empty argument.
//   - Leading spaces and tabs of the whole line are skipped.
// Pure functions; any thread; nothing throws but std::bad_alloc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Lodestar::Process {

std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged (as a later argument).
std::wstring QuoteArgument(std::wstring_view argument);

}  // namespace Lodestar::Process
