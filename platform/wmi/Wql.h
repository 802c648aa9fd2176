// WQL, the query language of the instrumentation: the subset the system sends.
//
//   SELECT * | property [, property]... FROM class [WHERE condition]
//   condition := term [OR term]...        term := factor [AND factor]...
//   factor    := NOT factor | ( condition ) | property operator literal
//              | property IS [NOT] NULL
//   operator  := = | <> | != | < | > | <= | >= | LIKE
//   literal   := 'text' | "text" | number | TRUE | FALSE | NULL
//
// Keywords, class and property names are case-insensitive. In a quoted text a backslash takes the
// next character literally (so 'C:\\Windows' is C:\Windows). Numbers are decimal, with an optional
// sign, fraction and exponent. "= NULL" means IS NULL and "<> NULL" (or "!=") IS NOT NULL.
// Nesting of parentheses and NOT is limited to kMaxWqlNesting, so a hostile query cannot exhaust
// the stack; AND and OR chains are kept flat.
//
// Pure functions, any thread. Failure is an empty result with a reason; nothing throws but
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lodestar::Wmi {

inline constexpr int kMaxWqlNesting = 32;

enum class WqlOperator { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Like, IsNull, IsNotNull };

struct WqlLiteral {
    enum class Kind { Null, String, Number, Boolean };
    Kind kind = Kind::Null;
    std::wstring text;  // String: the unescaped text; Number: the digits as written
    bool boolean = false;
    // Number: `integral` when it has no fraction or exponent; then `negative` and `magnitude` give
    // it exactly (`fits` is false when the magnitude exceeds 2^64 - 1). `real` is always set.
    bool integral = false;
    bool fits = true;
    bool negative = false;
    std::uint64_t magnitude = 0;
    double real = 0;
};

struct WqlCondition {
    enum class Kind { Compare, And, Or, Not };
    Kind kind = Kind::Compare;
    // Compare
    std::wstring property;
    WqlOperator op = WqlOperator::Equal;
    WqlLiteral literal;
    // And, Or (two or more), Not (one)
    std::vector<WqlCondition> children;
};

struct WqlQuery {
    bool allProperties = false;            // SELECT *
    std::vector<std::wstring> properties;  // otherwise, as written
    std::wstring className;
    std::optional<WqlCondition> where;
};

// The parsed query, or nullopt with `error` (when given) set to a short reason and its position.
std::optional<WqlQuery> ParseWql(std::wstring_view text, std::wstring* error = nullptr);

// A LIKE pattern: % matches any run of characters, _ exactly one, [abc] / [a-f] / [^abc] one
// character of (or not of) a set; everything else matches itself. Case-insensitive. An unclosed
// [ matches itself. Matching costs at most (text length x pattern length) steps.
class WqlLikePattern {
public:
    explicit WqlLikePattern(std::wstring_view pattern);
    bool Matches(std::wstring_view text) const;

private:
    struct Element {
        enum class Kind { AnyRun, AnyOne, Literal, Set } kind = Kind::Literal;
        wchar_t ch = 0;
        bool negated = false;
        std::vector<std::pair<wchar_t, wchar_t>> ranges;
        bool Accepts(wchar_t c) const;
    };
    std::vector<Element> elements_;
};

// Case folding used by names and text comparisons (ASCII and Latin-1 letters).
wchar_t FoldCase(wchar_t c);
std::wstring FoldCase(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
// <0, 0, >0 as a compares to b, ignoring case.
int CompareNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace Lodestar::Wmi
