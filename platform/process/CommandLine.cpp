/*
 * Splits a command-line text into arguments and quotes single arguments back so that splitting
 * returns them unchanged. SplitCommandLine reads the program name with simpler rules than the
 * later arguments. Each round of its outer loop consumes the blanks before one argument and then
 * the argument itself.
 */
#include "platform/process/CommandLine.h"

namespace Lodestar::Process {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
    std::vector<std::wstring> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && IsBlank(line[i])) ++i;
    // A line that is empty or only blanks gives no arguments, not an empty program name.
    if (i == n) return args;

    // The program name: quotes group, backslashes are literal.
    {
        std::wstring program;
        bool quoted = false;
        for (; i < n; ++i) {
            const wchar_t c = line[i];
            if (c == L'"') {
                quoted = !quoted;
            } else if (!quoted && IsBlank(c)) {
                break;
            } else {
                program.push_back(c);
            }
        }
        args.push_back(std::move(program));
    }

    for (;;) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i == n) break;
        std::wstring arg;
        bool quoted = false;
        for (; i < n; ++i) {
            const wchar_t c = line[i];
            // Every branch leaves i so that the for loop's ++i lands on the next unread character.
            // Example: a\\\"b (three backslashes, then a mark) adds one backslash and a literal
            // mark.
            if (c == L'\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == L'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1) {
                        arg.push_back(L'"');
                        continue;  // the mark is consumed
                    }
                    --i;  // the mark is handled by the next round
                } else {
                    arg.append(slashes, L'\\');
                    --i;
                }
            } else if (c == L'"') {
                // Example: "a""b" splits to a"b.
                if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    arg.push_back(L'"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else if (!quoted && IsBlank(c)) {
                break;
            } else {
                arg.push_back(c);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::wstring QuoteArgument(std::wstring_view argument) {
    // An empty argument is still quoted, so it comes back as "" and counts as an argument.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes directly before a mark are doubled, and one more escapes the mark. Example:
        // a\"b becomes "a\\\"b".
        if (c == L'"') {
            out.append(slashes * 2 + 1, L'\\');
        } else {
            out.append(slashes, L'\\');
        }
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace Lodestar::Process
