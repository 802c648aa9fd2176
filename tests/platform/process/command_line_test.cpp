// Windows command-line splitting and quoting.
#include "platform/process/CommandLine.h"

#include <gtest/gtest.h>

using Lodestar::Process::QuoteArgument;
using Lodestar::Process::SplitCommandLine;

namespace {

// Each row is a line and the arguments it must split into. Runs of spaces and tabs separate
// arguments. 2n backslashes before a quote give n backslashes and toggle quoting, while 2n+1 give
// n and a literal quote. Other backslashes stay literal, "" inside quotes is a literal quote, and
// an unclosed quote runs to the end.
TEST(CommandLineTest, SplitsByTheWindowsRules) {
    const struct {
        const wchar_t* line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"", {}},
        {L"   ", {}},
        {L"prog", {L"prog"}},
        {L"  prog  a   b\tc ", {L"prog", L"a", L"b", L"c"}},
        {L"\"C:\\Program Files\\x\\VxInst.exe\" /uninstall \"C:\\d\\vx trellis.inf\"",
         {L"C:\\Program Files\\x\\VxInst.exe", L"/uninstall", L"C:\\d\\vx trellis.inf"}},
        {L"p\\\"x a", {L"p\\x a"}},  // the program name: backslashes literal, quotes only group
        {L"p a\\\\b \"c\\\\\" d", {L"p", L"a\\\\b", L"c\\", L"d"}},
        {L"p \\\"x\\\" \\\\\\\"y", {L"p", L"\"x\"", L"\\\"y"}},
        {L"p \"a\"\"b\" c", {L"p", L"a\"b", L"c"}},
        {L"p \"\" \"x y\"z", {L"p", L"", L"x yz"}},
        {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
        {L"p trailing\\", {L"p", L"trailing\\"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// Round trip: each argument is quoted and appended after "prog", and must come back at index i+1.
// The set covers empty text, whitespace, an embedded quote, trailing backslashes and non-ASCII
// characters.
TEST(CommandLineTest, QuotedArgumentsSplitBackUnchanged) {
    const std::wstring args[] = {L"plain",        L"",       L"with space",  L"tab\there", L"quote\"inside", L"ends\\",
                                 L"ends space\\", L"\\\\\"", L"\u00e9\u4e2d"};
    std::wstring line = L"prog";
    for (const auto& a : args) line += L" " + QuoteArgument(a);
    const auto split = SplitCommandLine(line);
    ASSERT_EQ(split.size(), std::size(args) + 1);
    for (std::size_t i = 0; i < std::size(args); ++i) EXPECT_EQ(split[i + 1], args[i]) << i;
}

}  // namespace
