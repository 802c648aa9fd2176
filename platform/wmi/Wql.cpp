/*
 * Parses WQL text into a WqlQuery and provides the case folding and LIKE matching that queries
 * use. A tokenizer reads one token ahead into token_, and a recursive-descent parser consumes it.
 * The grammar is SELECT, then * or a property list, then FROM and a class, then an optional WHERE,
 * with OR binding looser than AND, and NOT and parentheses binding tightest. Each failure records
 * a message and an offset, which Parse joins into the error text. WqlLikePattern compiles a
 * pattern into elements once, and Matches then runs them against text without recursion.
 */
#include "platform/wmi/Wql.h"

#include <cmath>
#include <cstdlib>

namespace Lodestar::Wmi {
namespace {

// Only ASCII letters and underscore start or continue identifiers; any other letter is an
// unexpected character.
bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f' || c == L'\v'; }

struct Token {
    enum class Kind { End, Identifier, String, Number, Symbol };
    Kind kind = Kind::End;
    std::wstring text;  // identifier as written, unescaped string, number as written, symbol
    // offset is where the token begins after any whitespace; errors report it.
    std::size_t offset = 0;
};

class Parser {
public:
    explicit Parser(std::wstring_view text) : text_(text) {}

    std::optional<WqlQuery> Parse(std::wstring* error) {
        WqlQuery query;
        const bool ok = Run(query);
        if (!ok) {
            // The message reads like "expected FROM at offset 9".
            if (error) *error = error_ + L" at offset " + std::to_wstring(errorOffset_);
            return std::nullopt;
        }
        return query;
    }

private:
    bool Run(WqlQuery& query) {
        // Run primes the first token. Every step below assumes token_ holds the current, not yet
        // consumed, token.
        if (!Next()) return false;
        if (!ExpectKeyword(L"SELECT")) return false;
        if (IsSymbol(L"*")) {
            query.allProperties = true;
            if (!Next()) return false;
        } else {
            for (;;) {
                // Reserved words cannot be property names, so "SELECT FROM x" fails here.
                if (token_.kind != Token::Kind::Identifier || IsReserved(token_.text))
                    return Fail(L"expected a property name");
                query.properties.push_back(token_.text);
                if (!Next()) return false;
                if (!IsSymbol(L",")) break;
                if (!Next()) return false;
            }
        }
        if (!ExpectKeyword(L"FROM")) return false;
        if (token_.kind != Token::Kind::Identifier || IsReserved(token_.text)) return Fail(L"expected a class name");
        query.className = token_.text;
        if (!Next()) return false;
        if (IsKeyword(L"WHERE")) {
            if (!Next()) return false;
            WqlCondition condition;
            if (!ParseOr(condition, 0)) return false;
            query.where = std::move(condition);
        }
        // Trailing tokens are refused, so "SELECT * FROM A B" fails at B.
        if (token_.kind != Token::Kind::End) return Fail(L"unexpected text after the query");
        return true;
    }

    // A chain like a OR b OR c becomes one Or node with three children, and a single term is
    // returned unwrapped. depth passes through unchanged; only NOT and parentheses raise it.
    bool ParseOr(WqlCondition& out, int depth) {
        WqlCondition first;
        if (!ParseAnd(first, depth)) return false;
        if (!IsKeyword(L"OR")) {
            out = std::move(first);
            return true;
        }
        out = WqlCondition{};
        out.kind = WqlCondition::Kind::Or;
        out.children.push_back(std::move(first));
        while (IsKeyword(L"OR")) {
            if (!Next()) return false;
            WqlCondition next;
            if (!ParseAnd(next, depth)) return false;
            out.children.push_back(std::move(next));
        }
        return true;
    }

    bool ParseAnd(WqlCondition& out, int depth) {
        WqlCondition first;
        if (!ParseFactor(first, depth)) return false;
        if (!IsKeyword(L"AND")) {
            out = std::move(first);
            return true;
        }
        out = WqlCondition{};
        out.kind = WqlCondition::Kind::And;
        out.children.push_back(std::move(first));
        while (IsKeyword(L"AND")) {
            if (!Next()) return false;
            WqlCondition next;
            if (!ParseFactor(next, depth)) return false;
            out.children.push_back(std::move(next));
        }
        return true;
    }

    bool ParseFactor(WqlCondition& out, int depth) {
        if (IsKeyword(L"NOT") || IsSymbol(L"(")) {
            // Checking before recursing bounds the stack: input nested deeper than kMaxWqlNesting
            // gets an error instead. NOT NOT x uses two levels.
            if (depth >= kMaxWqlNesting) return Fail(L"conditions nested too deeply");
            if (IsKeyword(L"NOT")) {
                if (!Next()) return false;
                WqlCondition inner;
                if (!ParseFactor(inner, depth + 1)) return false;
                out = WqlCondition{};
                out.kind = WqlCondition::Kind::Not;
                out.children.push_back(std::move(inner));
                return true;
            }
            if (!Next()) return false;
            if (!ParseOr(out, depth + 1)) return false;
            if (!IsSymbol(L")")) return Fail(L"expected ')'");
            return Next();
        }
        return ParsePredicate(out);
    }

    bool ParsePredicate(WqlCondition& out) {
        if (token_.kind != Token::Kind::Identifier || IsReserved(token_.text)) return Fail(L"expected a property name");
        out = WqlCondition{};
        out.kind = WqlCondition::Kind::Compare;
        out.property = token_.text;
        if (!Next()) return false;
        // IS NULL and IS NOT NULL take no literal.
        if (IsKeyword(L"IS")) {
            if (!Next()) return false;
            out.op = WqlOperator::IsNull;
            if (IsKeyword(L"NOT")) {
                out.op = WqlOperator::IsNotNull;
                if (!Next()) return false;
            }
            if (!IsKeyword(L"NULL")) return Fail(L"expected NULL");
            return Next();
        }
        if (IsKeyword(L"LIKE")) {
            out.op = WqlOperator::Like;
        } else if (token_.kind == Token::Kind::Symbol) {
            // Two-character symbols arrive as one token, so "<=" matches its own entry and is
            // never read as "<".
            static constexpr struct {
                const wchar_t* text;
                WqlOperator op;
            } kOperators[] = {
                {L"=", WqlOperator::Equal},         {L"<>", WqlOperator::NotEqual}, {L"!=", WqlOperator::NotEqual},
                {L"<", WqlOperator::Less},          {L">", WqlOperator::Greater},   {L"<=", WqlOperator::LessEqual},
                {L">=", WqlOperator::GreaterEqual},
            };
            bool found = false;
            for (const auto& o : kOperators) {
                if (token_.text == o.text) {
                    out.op = o.op;
                    found = true;
                    break;
                }
            }
            if (!found) return Fail(L"expected an operator");
        } else {
            return Fail(L"expected an operator");
        }
        if (!Next()) return false;
        if (!ParseLiteral(out.literal)) return false;
        // "x = NULL" becomes IsNull and "x <> NULL" or "x != NULL" becomes IsNotNull; any ordering
        // comparison with NULL fails.
        if (out.literal.kind == WqlLiteral::Kind::Null) {
            if (out.op == WqlOperator::Equal) {
                out.op = WqlOperator::IsNull;
            } else if (out.op == WqlOperator::NotEqual) {
                out.op = WqlOperator::IsNotNull;
            } else {
                return Fail(L"NULL compares only with = and <>");
            }
        }
        // LIKE needs a string literal, so "Name LIKE 5" fails.
        if (out.op == WqlOperator::Like && out.literal.kind != WqlLiteral::Kind::String)
            return Fail(L"LIKE needs a quoted pattern");
        return Next();
    }

    bool ParseLiteral(WqlLiteral& literal) {
        literal = WqlLiteral{};
        switch (token_.kind) {
        case Token::Kind::String:
            literal.kind = WqlLiteral::Kind::String;
            literal.text = token_.text;
            return true;
        case Token::Kind::Number:
            return ParseNumber(token_.text, literal);
        case Token::Kind::Identifier:
            // TRUE, FALSE and NULL are identifiers to the tokenizer and are recognised here in any
            // case.
            if (EqualsNoCase(token_.text, L"TRUE") || EqualsNoCase(token_.text, L"FALSE")) {
                literal.kind = WqlLiteral::Kind::Boolean;
                literal.boolean = EqualsNoCase(token_.text, L"TRUE");
                return true;
            }
            if (EqualsNoCase(token_.text, L"NULL")) {
                literal.kind = WqlLiteral::Kind::Null;
                return true;
            }
            return Fail(L"expected a literal");
        default:
            return Fail(L"expected a literal");
        }
    }

    // For example, "-12.5" gives negative, magnitude 12, integral false and real -12.5. text is
    // never empty because the tokenizer produced it.
    bool ParseNumber(const std::wstring& text, WqlLiteral& literal) {
        literal.kind = WqlLiteral::Kind::Number;
        literal.text = text;
        std::size_t pos = 0;
        if (text[pos] == L'+' || text[pos] == L'-') literal.negative = text[pos++] == L'-';
        literal.integral = true;
        std::uint64_t magnitude = 0;
        for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
            const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - L'0');
            // This test is true exactly when magnitude * 10 + digit would pass UINT64_MAX. Once
            // fits is false it stays false, and the wrapped magnitude is replaced by UINT64_MAX
            // below.
            if (magnitude > (UINT64_MAX - digit) / 10) literal.fits = false;
            magnitude = magnitude * 10 + digit;
        }
        if (pos < text.size()) literal.integral = false;  // a fraction or an exponent follows
        literal.magnitude = literal.fits ? magnitude : UINT64_MAX;
        // The tokenizer admitted only [+-]digits[.digits][e[+-]digits]: ASCII, so narrow safely.
        std::string narrow(text.begin(), text.end());
        literal.real = std::strtod(narrow.c_str(), nullptr);
        // "-0" is stored as non-negative zero; "-0.0" keeps its sign because it is not integral.
        if (literal.integral && literal.negative && literal.magnitude == 0) literal.negative = false;
        return true;
    }

    // Reads the next token into token_; false (with the error set) on bad text.
    bool Next() {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
        // At the end of the text an End token is produced, and every further call produces
        // another.
        token_ = Token{};
        token_.offset = pos_;
        if (pos_ >= text_.size()) return true;
        const wchar_t c = text_[pos_];
        if (IsLetter(c)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]))) ++pos_;
            token_.kind = Token::Kind::Identifier;
            token_.text.assign(text_.substr(start, pos_ - start));
            return true;
        }
        // Either quote kind opens a string, and the other kind is plain text inside it. A
        // backslash takes the next character literally, so \' is a quote and \n is n. Errors point
        // at the opening quote.
        if (c == L'\'' || c == L'"') {
            ++pos_;
            token_.kind = Token::Kind::String;
            for (;;) {
                if (pos_ >= text_.size()) return Fail(L"unterminated text", token_.offset);
                wchar_t d = text_[pos_++];
                if (d == c) break;
                if (d == L'\\') {
                    if (pos_ >= text_.size()) return Fail(L"unterminated text", token_.offset);
                    d = text_[pos_++];
                }
                token_.text.push_back(d);
            }
            return true;
        }
        // A number starts with a digit, with a sign or dot followed by a digit, or with a sign
        // followed by a dot, as in "-.5". A lone sign falls through to "unexpected character".
        if (IsDigit(c) || ((c == L'-' || c == L'+' || c == L'.') && pos_ + 1 < text_.size() &&
                           (IsDigit(text_[pos_ + 1]) || (text_[pos_ + 1] == L'.' && c != L'.')))) {
            return ReadNumber();
        }
        static constexpr const wchar_t* kTwo[] = {L"<>", L"!=", L"<=", L">="};
        // Two-character symbols are tried first, so "<=" is not split into "<" and "=".
        for (const wchar_t* s : kTwo) {
            if (text_.substr(pos_, 2) == s) {
                token_.kind = Token::Kind::Symbol;
                token_.text = s;
                pos_ += 2;
                return true;
            }
        }
        if (std::wstring_view(L"*,()=<>").find(c) != std::wstring_view::npos) {
            token_.kind = Token::Kind::Symbol;
            token_.text.assign(1, c);
            ++pos_;
            return true;
        }
        // Characters such as a lone ! or + land here.
        return Fail(L"unexpected character", pos_);
    }

    bool ReadNumber() {
        const std::size_t start = pos_;
        if (text_[pos_] == L'-' || text_[pos_] == L'+') ++pos_;
        std::size_t digits = 0;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_, ++digits;
        if (pos_ < text_.size() && text_[pos_] == L'.') {
            ++pos_;
            while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_, ++digits;
        }
        // Digits on either side of the dot count, so ".5" and "5." are accepted but "-." is not.
        if (digits == 0) return Fail(L"malformed number", start);
        if (pos_ < text_.size() && (text_[pos_] == L'e' || text_[pos_] == L'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == L'-' || text_[pos_] == L'+')) ++pos_;
            std::size_t exponent = 0;
            while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_, ++exponent;
            // An e must be followed by at least one digit, after an optional sign.
            if (exponent == 0) return Fail(L"malformed number", start);
        }
        // A number may not run straight into a letter or another dot, so "12ab", "1.2.3" and
        // "1e5x" are malformed.
        if (pos_ < text_.size() && (IsLetter(text_[pos_]) || text_[pos_] == L'.'))
            return Fail(L"malformed number", start);
        token_.kind = Token::Kind::Number;
        token_.text.assign(text_.substr(start, pos_ - start));
        return true;
    }

    static bool IsReserved(std::wstring_view word) {
        static constexpr const wchar_t* kReserved[] = {L"SELECT", L"FROM", L"WHERE", L"AND",  L"OR",   L"NOT",
                                                       L"LIKE",   L"IS",   L"NULL",  L"TRUE", L"FALSE"};
        for (const wchar_t* r : kReserved)
            if (EqualsNoCase(word, r)) return true;
        return false;
    }
    bool IsKeyword(std::wstring_view keyword) const {
        return token_.kind == Token::Kind::Identifier && EqualsNoCase(token_.text, keyword);
    }
    bool IsSymbol(std::wstring_view symbol) const {
        return token_.kind == Token::Kind::Symbol && token_.text == symbol;
    }
    bool ExpectKeyword(std::wstring_view keyword) {
        // On a match the keyword is consumed and the next token read.
        if (!IsKeyword(keyword)) return Fail(L"expected " + std::wstring(keyword));
        return Next();
    }
    // Reports at the start of the current token.
    bool Fail(std::wstring message) { return Fail(std::move(message), token_.offset); }
    bool Fail(std::wstring message, std::size_t offset) {
        error_ = std::move(message);
        errorOffset_ = offset;
        return false;
    }

    std::wstring_view text_;
    std::size_t pos_ = 0;
    Token token_;
    std::wstring error_;
    std::size_t errorOffset_ = 0;
};

}  // namespace

// Each call uses a fresh parser, so no state carries over between queries.
std::optional<WqlQuery> ParseWql(std::wstring_view text, std::wstring* error) { return Parser(text).Parse(error); }

// ASCII and Latin-1 capitals move up by 32, so 0xC9 becomes 0xE9. 0xD7, the multiplication sign,
// has no lowercase pair and is left alone, as is every character outside these ranges.
wchar_t FoldCase(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);  // Latin-1 capitals
    return c;
}

std::wstring FoldCase(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = FoldCase(c);
    return out;
}

// Sizes are compared first; the characters are then compared one by one after folding, with no
// other normalisation.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// The ordering follows folded code units, and a proper prefix sorts first, so "ab" comes before
// "abc".
int CompareNoCase(std::wstring_view a, std::wstring_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t x = FoldCase(a[i]);
        const wchar_t y = FoldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// % matches any run of characters, _ matches one, and [..] matches a set with optional ^ negation
// and a-z ranges. Letters are folded here, and Accepts folds the text, so matching ignores case.
WqlLikePattern::WqlLikePattern(std::wstring_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        Element e;
        e.kind = Element::Kind::Literal;
        if (c == L'%') {
            // A run of % collapses into one AnyRun, which keeps Matches from backtracking through
            // duplicates.
            if (!elements_.empty() && elements_.back().kind == Element::Kind::AnyRun) continue;  // %% is %
            e.kind = Element::Kind::AnyRun;
        } else if (c == L'_') {
            e.kind = Element::Kind::AnyOne;
        } else if (c == L'[' && pattern.find(L']', i + 2) != std::wstring_view::npos) {
            // [..] with at least one character inside; "[]" and an unclosed [ stay literal.
            std::size_t j = i + 1;
            e.kind = Element::Kind::Set;
            // ^ negates only when something other than ] follows, so "[^]" is a set holding ^.
            if (pattern[j] == L'^' && j + 1 < pattern.size() && pattern[j + 1] != L']') {
                e.negated = true;
                ++j;
            }
            const std::size_t close = pattern.find(L']', j + 1);
            for (; j < close; ++j) {
                const wchar_t from = FoldCase(pattern[j]);
                // A backwards range such as z-a is stored as a-z. A trailing dash, as in "[a-]",
                // is a literal dash.
                if (j + 2 < close && pattern[j + 1] == L'-') {
                    const wchar_t to = FoldCase(pattern[j + 2]);
                    e.ranges.emplace_back(from <= to ? from : to, from <= to ? to : from);
                    j += 2;
                } else {
                    e.ranges.emplace_back(from, from);
                }
            }
            // The loop's ++i then steps past the closing bracket.
            i = close;
        } else {
            e.ch = FoldCase(c);
        }
        elements_.push_back(std::move(e));
    }
}

// AnyRun never accepts a single character here; Matches handles it separately.
bool WqlLikePattern::Element::Accepts(wchar_t c) const {
    switch (kind) {
    case Kind::AnyOne:
        return true;
    case Kind::Literal:
        return FoldCase(c) == ch;
    case Kind::Set: {
        const wchar_t f = FoldCase(c);
        bool in = false;
        for (const auto& r : ranges) {
            if (f >= r.first && f <= r.second) {
                in = true;
                break;
            }
        }
        // A negated set accepts exactly the characters the plain set would refuse.
        return in != negated;
    }
    case Kind::AnyRun:
        break;
    }
    return false;
}

bool WqlLikePattern::Matches(std::wstring_view text) const {
    // Greedy matching that backtracks only to the latest %: each % restarts at most text-length
    // times, so the work is bounded by text length x pattern length.
    std::size_t t = 0;
    // Traced on "a%c" against "abc": a matches, % records starP=1 and starT=1, b fails against c
    // so % absorbs b, c matches, and the pattern ends fully consumed.
    std::size_t p = 0;
    std::size_t starP = std::wstring_view::npos;
    std::size_t starT = 0;
    while (t < text.size()) {
        if (p < elements_.size() && elements_[p].kind == Element::Kind::AnyRun) {
            starP = p++;
            starT = t;
        } else if (p < elements_.size() && elements_[p].Accepts(text[t])) {
            ++p;
            ++t;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < elements_.size() && elements_[p].kind == Element::Kind::AnyRun) ++p;
    return p == elements_.size();
}

}  // namespace Lodestar::Wmi
