/*
 * Exercises the WQL subset parser and its LIKE matcher. The Describe helpers render each parsed
 * query in a one-line prefix form, and the tests compare that with expected text, so a change to
 * the parse tree shows up as a string difference. Malformed queries must fail with an error that
 * names an offset. Nesting is checked against kMaxWqlNesting, and long AND/OR chains must come out
 * as flat child lists. LIKE cases call WqlLikePattern::Matches directly.
 */
#include "platform/wmi/Wql.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lodestar::Wmi;

namespace {

// Strings are wrapped in single quotes without escaping, so it's shows as 'it's'. Integral numbers
// that fit print exactly with their sign. Anything else prints the real value after a tilde with
// six decimals: 1.5e3 gives ~1500.000000, and 18446744073709551616, one past the uint64 maximum,
// also takes the real form.
std::wstring Describe(const WqlLiteral& l) {
    switch (l.kind) {
    case WqlLiteral::Kind::String:
        return L"'" + l.text + L"'";
    case WqlLiteral::Kind::Boolean:
        return l.boolean ? L"TRUE" : L"FALSE";
    case WqlLiteral::Kind::Null:
        return L"NULL";
    case WqlLiteral::Kind::Number:
        if (l.integral && l.fits) return (l.negative ? L"-" : L"") + std::to_wstring(l.magnitude);
        return L"~" + std::to_wstring(l.real);
    }
    return L"?";
}

std::wstring Describe(const WqlCondition& c) {
    // kOps is indexed by the operator's integer value, so its order must follow WqlOperator's. The
    // two null tests print no literal.
    static const wchar_t* kOps[] = {L"=", L"<>", L"<", L">", L"<=", L">=", L"LIKE", L"ISNULL", L"NOTNULL"};
    switch (c.kind) {
    case WqlCondition::Kind::Compare:
        if (c.op == WqlOperator::IsNull || c.op == WqlOperator::IsNotNull)
            return std::wstring(L"(") + kOps[static_cast<int>(c.op)] + L" " + c.property + L")";
        return std::wstring(L"(") + kOps[static_cast<int>(c.op)] + L" " + c.property + L" " + Describe(c.literal) +
               L")";
    case WqlCondition::Kind::Not:
        return L"(NOT " + Describe(c.children[0]) + L")";
    // And and Or share this branch and print every child of the node, which is how flattened
    // chains appear.
    default: {
        std::wstring out = c.kind == WqlCondition::Kind::And ? L"(AND" : L"(OR";
        for (const auto& child : c.children) out += L" " + Describe(child);
        return out + L")";
    }
    }
}

// "*|Name,Id FROM Class WHERE ..." in one line, for comparing parses.
std::wstring Describe(const WqlQuery& q) {
    // The class name prints as written, so the expected text keeps the query's casing.
    std::wstring out = q.allProperties ? L"*" : L"";
    for (std::size_t i = 0; i < q.properties.size(); ++i) out += (i ? L"," : L"") + q.properties[i];
    out += L" FROM " + q.className;
    if (q.where) out += L" WHERE " + Describe(*q.where);
    return out;
}

// Surrounding spaces are dropped and keywords match in any case. Strings may be double-quoted and
// may use backslash escapes: the query text C:\\Win\'s parses to C:\Win's. != is read as <> and a
// leading plus is dropped. AND binds tighter than OR, and NOT covers a whole comparison. = NULL
// and <> NULL become the null tests.
TEST(WqlTest, ParsesTheSubsetWithCaseInsensitiveKeywords) {
    const struct {
        const wchar_t* query;
        const wchar_t* parsed;
    } cases[] = {
        {L"SELECT * FROM Win32_OperatingSystem", L"* FROM Win32_OperatingSystem"},
        {L"  select Name , ProcessId from win32_process  ", L"Name,ProcessId FROM win32_process"},
        {L"SeLeCt __CLASS FrOm X", L"__CLASS FROM X"},
        {L"SELECT * FROM P WHERE Name = 'a b'", L"* FROM P WHERE (= Name 'a b')"},
        {L"SELECT * FROM P WHERE Name=\"it's\"", L"* FROM P WHERE (= Name 'it's')"},
        {L"SELECT * FROM P WHERE Path = 'C:\\\\Win\\'s'", L"* FROM P WHERE (= Path 'C:\\Win's')"},
        {L"SELECT * FROM P WHERE Id <> 4 AND Id != -4 AND Id<5 AND Id>+5 AND Id<=0 AND Id>=18446744073709551615",
         L"* FROM P WHERE (AND (<> Id 4) (<> Id -4) (< Id 5) (> Id 5) (<= Id 0) (>= Id 18446744073709551615))"},
        {L"SELECT * FROM P WHERE Size > 1.5e3 OR Size < 18446744073709551616",
         L"* FROM P WHERE (OR (> Size ~1500.000000) (< Size ~18446744073709551616.000000))"},
        {L"SELECT * FROM P WHERE a = 1 OR b = 2 AND c = 3", L"* FROM P WHERE (OR (= a 1) (AND (= b 2) (= c 3)))"},
        {L"SELECT * FROM P WHERE (a = 1 OR b = 2) AND NOT c LIKE 'x%'",
         L"* FROM P WHERE (AND (OR (= a 1) (= b 2)) (NOT (LIKE c 'x%')))"},
        {L"SELECT * FROM P WHERE Up = TRUE and Down = false", L"* FROM P WHERE (AND (= Up TRUE) (= Down FALSE))"},
        {L"SELECT * FROM P WHERE a IS NULL OR b IS NOT NULL OR c = NULL OR d <> null",
         L"* FROM P WHERE (OR (ISNULL a) (NOTNULL b) (ISNULL c) (NOTNULL d))"},
    };
    for (const auto& c : cases) {
        std::wstring error;
        const auto query = ParseWql(c.query, &error);
        // The error is narrowed by truncating each wide character, which is enough to show an
        // ASCII message.
        ASSERT_TRUE(query) << std::string(error.begin(), error.end());
        EXPECT_EQ(Describe(*query), c.parsed);
    }
}

TEST(WqlTest, RejectsMalformedQueriesWithAReason) {
    // Covers empty and truncated queries, * mixed with names, other verbs, and missing or
    // unterminated literals. Also covered are a trailing escape, ==, LIKE with a number, < with
    // NULL, IS with a number, a literal on the left, unbalanced parentheses, malformed numbers,
    // bare words, a keyword as property, trailing text, and a non-ASCII class name.
    const wchar_t* cases[] = {
        L"",
        L"SELECT",
        L"SELECT * FROM",
        L"SELECT FROM X",
        L"SELECT *, Name FROM X",
        L"SELECT Name, FROM X",
        L"DELETE * FROM X",
        L"SELECT * FROM X WHERE",
        L"SELECT * FROM X WHERE Name",
        L"SELECT * FROM X WHERE Name = ",
        L"SELECT * FROM X WHERE Name = 'open",
        L"SELECT * FROM X WHERE Name = 'escape at end\\",
        L"SELECT * FROM X WHERE Name == 'a'",
        L"SELECT * FROM X WHERE Name LIKE 5",
        L"SELECT * FROM X WHERE Name < NULL",
        L"SELECT * FROM X WHERE Name IS 5",
        L"SELECT * FROM X WHERE 5 = Name",
        L"SELECT * FROM X WHERE (Name = 'a'",
        L"SELECT * FROM X WHERE Name = 'a')",
        L"SELECT * FROM X WHERE Id = 12abc",
        L"SELECT * FROM X WHERE Id = 1.2.3",
        L"SELECT * FROM X WHERE Id = 1e",
        L"SELECT * FROM X WHERE Id = -",
        L"SELECT * FROM X WHERE Name = bareword",
        L"SELECT * FROM X WHERE AND = 1",
        L"SELECT * FROM X; DROP",
        L"SELECT * FROM Wïn32",
        L"SELECT * FROM X Y",
    };
    for (const wchar_t* c : cases) {
        std::wstring error;
        EXPECT_FALSE(ParseWql(c, &error)) << std::wstring_view(c).size();
        // Every rejection must state a position through " at offset ". A failure prints the case's
        // length to identify it.
        EXPECT_NE(error.find(L" at offset "), std::wstring::npos);
    }
}

TEST(WqlTest, NestingIsBoundedButLongChainsStayFlat) {
    const auto nested = [](int depth, const wchar_t* open, const wchar_t* close) {
        std::wstring q = L"SELECT * FROM X WHERE ";
        for (int i = 0; i < depth; ++i) q += open;
        q += L"a = 1";
        for (int i = 0; i < depth; ++i) q += close;
        return q;
    };
    // Exactly kMaxWqlNesting parentheses parse and one more fails. NOT prefixes at that depth also
    // parse, and a very deep NOT ( chain is refused.
    EXPECT_TRUE(ParseWql(nested(kMaxWqlNesting, L"(", L")")));
    EXPECT_FALSE(ParseWql(nested(kMaxWqlNesting + 1, L"(", L")")));
    EXPECT_TRUE(ParseWql(nested(kMaxWqlNesting, L"NOT ", L"")));
    EXPECT_FALSE(ParseWql(nested(100000, L"NOT (", L")")));

    std::wstring chain = L"SELECT * FROM X WHERE a = 0";
    // Builds 20000 comparisons, alternating AND and OR after the first. Because AND binds tighter,
    // they pair into 10000 AND groups separated by 9999 ORs, which gives one OR node with 10000
    // children.
    for (int i = 1; i < 20000; ++i) chain += i % 2 ? L" AND a = 1" : L" OR a = 2";
    const auto query = ParseWql(chain);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->where->kind, WqlCondition::Kind::Or);
    EXPECT_EQ(query->where->children.size(), 10000u);
}

TEST(WqlTest, LikePatterns) {
    // Matching is case-insensitive and must cover the whole text. % matches any run including
    // none, and _ matches exactly one character. Brackets give a set, a negated set or a range; a
    // reversed range such as c-a still matches b, and [%] matches a literal %. An unclosed [ and
    // an empty [] are literal. A backslash is ordinary, so _ after it stays a wildcard.
    const std::wstring many(5000, L'a');
    const struct {
        const wchar_t* pattern;
        const wchar_t* text;
        bool matches;
    } cases[] = {
        {L"abc", L"ABC", true},
        {L"abc", L"abcd", false},
        {L"a%", L"a", true},
        {L"a%", L"Apple", true},
        {L"%ple", L"apple", true},
        {L"%p%e", L"apple", true},
        {L"%x%", L"apple", false},
        {L"a_c", L"abc", true},
        {L"a_c", L"ac", false},
        {L"_", L"", false},
        {L"%", L"", true},
        {L"%%", L"x", true},
        {L"[ab]x", L"bx", true},
        {L"[ab]x", L"cx", false},
        {L"[^ab]x", L"cx", true},
        {L"[^ab]x", L"Ax", false},
        {L"[a-c]%", L"Banana", true},
        {L"[c-a]", L"b", true},
        {L"[%]", L"%", true},
        {L"[abc", L"[abc", true},
        {L"[]", L"[]", true},
        {L"%a%a%a%a%a%a%a%b", many.c_str(), false},
        {L"Win32\\_%", L"Win32\\_x", true},
    };
    // The many-% case runs against 5000 a's that contain no b, so its expected result is false.
    for (const auto& c : cases) {
        EXPECT_EQ(WqlLikePattern(c.pattern).Matches(c.text), c.matches)
            << std::string(std::wstring_view(c.pattern).begin(), std::wstring_view(c.pattern).end());
    }
}

}  // namespace
