#include "support/logging/SourceLocation.h"

namespace Lodestar::Logging {

std::string_view SourceFileName(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
    return path;
}

std::string_view QualifiedFunctionName(std::string_view s) {
    // Find the parameter list: the last ')' and its matching '('.
    const auto close = s.rfind(')');
    if (close == std::string_view::npos) return s;
    int depth = 0;
    size_t open = std::string_view::npos;
    for (size_t i = close + 1; i-- > 0;) {
        if (s[i] == ')') ++depth;
        if (s[i] == '(' && --depth == 0) {
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos) return s;
    // The name runs back from there to the first space outside template brackets and parentheses
    // (clang spells an unnamed namespace "(anonymous namespace)", gcc "{anonymous}").
    size_t start = 0;
    int angle = 0;
    int paren = 0;
    for (size_t i = open; i-- > 0;) {
        const char c = s[i];
        if (c == '>') ++angle;
        if (c == '<') --angle;
        if (c == ')') ++paren;
        if (c == '(') --paren;
        if (c == ' ' && angle == 0 && paren == 0) {
            start = i + 1;
            break;
        }
    }
    return s.substr(start, open - start);
}

}  // namespace Lodestar::Logging
