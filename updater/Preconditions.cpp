/*
 * Implements the STR, NUM, VER and DATE preconditions on top of ReadPreconditionArguments, which
 * reads and substitutes Name, Compare and Value before any comparison. The shared Compare template
 * maps the six operator names onto each type's ordering and returns Error for anything else, so a
 * caller can tell a bad operator from a false comparison. Texts become 64-bit numbers through
 * ParseInt64Prefix, UTF-8 for PCRE2 matching, or checked calendar dates. Each failure is logged
 * and answered false, except that DATE answers true for NEQ when a date cannot be read.
 */
#include "updater/Preconditions.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/text/Utf.h"
#include "updater/CalendarDate.h"
#include "updater/Conversions.h"
#include "updater/Substitution.h"
#include "updater/SubstitutionManager.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {
namespace {

// Three outcomes instead of a bool because VER depends on the difference: a Fails result may later
// be negated, an Error never is.
enum class Outcome { Holds, Fails, Error };

// Compares two ordered values under one of EQ NEQ LT GT LE GE; Error (logged) for another operator.
template <class T>
Outcome Compare(const T& left, const std::wstring& op, const T& right) {
    bool holds;
    if (op == L"EQ") {
        holds = left == right;
    } else if (op == L"NEQ") {
        holds = left != right;
    } else if (op == L"LT") {
        holds = left < right;
    } else if (op == L"GT") {
        holds = left > right;
    } else if (op == L"LE") {
        holds = left <= right;
    } else if (op == L"GE") {
        holds = left >= right;
    } else {
        UPD_LOG(kUpdaterLevelFailure, L"Unknown comparison operator: %s", op);
        return Outcome::Error;
    }
    return holds ? Outcome::Holds : Outcome::Fails;
}

// Both texts as 64-bit integers, or false after the conversion's message.
bool ToIntegers(const std::wstring& left, const std::wstring& right, std::int64_t& a, std::int64_t& b) {
    // Both texts are parsed before either result is checked, so the message names both values.
    // NoDigits is reported ahead of OutOfRange when both occur.
    const Int64Parse first = ParseInt64Prefix(left, a);
    const Int64Parse second = ParseInt64Prefix(right, b);
    if (first == Int64Parse::NoDigits || second == Int64Parse::NoDigits) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to convert %s and %s to integers", left, right);
        return false;
    }
    if (first == Int64Parse::OutOfRange || second == Int64Parse::OutOfRange) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to convert %s and %s to integers, out of range", left, right);
        return false;
    }
    return true;
}

// Returns the UTF-8 form only when converting it back gives the same wide text, so text that does
// not survive the round trip is refused rather than matched in altered form.
std::optional<std::string> ExactUtf8(const std::wstring& text) {
    std::string utf8 = Lodestar::Text::WideToUtf8(text);
    if (Lodestar::Text::TryUtf8ToWide(utf8) != text) return std::nullopt;
    return utf8;
}

bool MatchesPattern(const std::wstring& subjectText, const std::wstring& patternText) {
    const auto subject = ExactUtf8(subjectText);
    const auto pattern = ExactUtf8(patternText);
    if (!subject || !pattern) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to convert %s and %s to ascii strings", subjectText, patternText);
        return false;
    }
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // Options are 0, so the pattern is compiled without PCRE2_UTF, and the pattern and subject are
    // matched byte by byte; '.' matches a single byte of a multibyte character.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern->data()), pattern->size(), 0, &errorCode,
                                     &errorOffset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256] = {};
        pcre2_get_error_message(errorCode, message, sizeof message);
        UPD_LOG(kUpdaterLevelFailure, L"regex: pcre_compile error; offset: %d, %s", static_cast<int>(errorOffset),
                Lodestar::Text::Utf8ToWide(reinterpret_cast<const char*>(message)));
        return false;
    }
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    UPD_LOG(kUpdaterLevelDetail, L"regex: matching %s against %s", subjectText, patternText);
    // If the match data cannot be created, the result is set to PCRE2_ERROR_NOMEMORY so that it
    // goes down the logged error path. Start offset 0 with no anchoring lets the pattern match
    // anywhere in the subject.
    const int result = match == nullptr ? PCRE2_ERROR_NOMEMORY
                                        : pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject->data()),
                                                      subject->size(), 0, 0, match, nullptr);
    pcre2_match_data_free(match);
    pcre2_code_free(code);
    // Any non-negative result is a match; only NOMATCH gives false without a log message.
    if (result >= 0) return true;
    if (result != PCRE2_ERROR_NOMATCH) UPD_LOG(kUpdaterLevelFailure, L"regex: pcre_exec error: %d", result);
    return false;
}

// "%d-%d-%d" as the C library's scanner reads it; nothing when it does not yield three numbers.
std::optional<std::tuple<long long, long long, long long>> ReadDate(const std::wstring& text) {
    // Follows how %d reads each number: optional white space, one optional sign, then digits. Each
    // '-' separator must come directly after the digits, and text after the third number is
    // ignored. Example: " 12-3-7xyz" gives (12, 3, 7), while "12 -3-7" fails at the space.
    long long numbers[3] = {};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != L'-') return std::nullopt;
            ++pos;
        }
        std::size_t start = pos;
        while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
        if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) ++pos;
        const std::size_t digits = pos;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') ++pos;
        if (pos == digits) return std::nullopt;
        std::int64_t value = 0;
        // The scan above only finds where the number ends; ParseInt64Prefix computes the value and
        // also rejects a number that does not fit in 64 bits.
        if (ParseInt64Prefix(text.substr(start, pos - start), value) != Int64Parse::Ok) return std::nullopt;
        numbers[i] = value;
    }
    return std::make_tuple(numbers[0], numbers[1], numbers[2]);
}

std::optional<std::tuple<int, int, int>> RealDate(const std::wstring& text) {
    const auto parts = ReadDate(text);
    if (!parts) return std::nullopt;
    const auto [y, m, d] = *parts;
    // The ranges are checked before the int casts so that nothing is truncated; zero passes here
    // and is left to IsRealDate.
    if (y < 0 || y > 99999 || m < 0 || m > 99 || d < 0 || d > 99) return std::nullopt;
    if (!IsRealDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d))) return std::nullopt;
    return std::make_tuple(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
}

}  // namespace

bool ReadPreconditionArguments(const AttributeMap& attributes, CSubstitutionManager* manager, bool withName,
                               PreconditionArguments& arguments) {
    if (manager == nullptr) {
        UPD_LOG(kUpdaterLevelFailure, L"invalid substitutor");
        return false;
    }
    // A missing attribute becomes kUnknownValue before substitution, so it is compared as that
    // text instead of failing here.
    auto read = [&attributes](const wchar_t* name) { return FindAttribute(attributes, name).value_or(kUnknownValue); };
    arguments.name = withName ? read(L"Name") : std::wstring();
    arguments.compare = read(L"Compare");
    arguments.value = read(L"Value");
    // Evaluation stops at the first substitution that fails, so the attributes after it are left
    // unsubstituted.
    if ((withName && !manager->Substitute(arguments.name)) || !manager->Substitute(arguments.compare) ||
        !manager->Substitute(arguments.value)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute the arguments");
        return false;
    }
    return true;
}

bool CStringPrecondition::IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) {
    PreconditionArguments a;
    if (!ReadPreconditionArguments(attributes, manager, true, a)) return false;
    // Exact, case-sensitive comparison of the wide strings; STR has no ordering operators.
    if (a.compare == L"EQ") return a.name == a.value;
    if (a.compare == L"NEQ") return a.name != a.value;
    if (a.compare == L"RE") return MatchesPattern(a.name, a.value);
    UPD_LOG(kUpdaterLevelFailure, L"Invalid comparison operator: %s", a.compare);
    return false;
}

bool CNumberPrecondition::IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) {
    PreconditionArguments a;
    if (!ReadPreconditionArguments(attributes, manager, true, a)) return false;
    std::int64_t name = 0;
    std::int64_t value = 0;
    if (!ToIntegers(a.name, a.value, name, value)) return false;
    // An unknown operator is caught and logged inside Compare, and only after both numbers have
    // parsed.
    return Compare(name, a.compare, value) == Outcome::Holds;
}

bool CVersionPrecondition::IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) {
    PreconditionArguments a;
    if (!ReadPreconditionArguments(attributes, manager, true, a)) return false;
    std::wstring op = a.compare;
    bool negate = false;
    // The strict and not-equal operators become the negation of their complement (GT is not LE, LT
    // is not GE, NEQ is not EQ), so the loop only has to decide EQ, LE and GE.
    if (op == L"NEQ" || op == L"GT" || op == L"LT") {
        negate = true;
        op = op == L"NEQ" ? L"EQ" : op == L"GT" ? L"LE" : L"GE";
    }
    auto split = [](const std::wstring& version) {
        std::vector<std::wstring> parts;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = version.find(L'.', start);
            // A length of npos takes the rest of the text, so the last component is taken whole.
            // An empty version gives one empty component and "1..2" gives an empty middle one, and
            // ToIntegers rejects both.
            parts.push_back(version.substr(start, dot == std::wstring::npos ? dot : dot - start));
            if (dot == std::wstring::npos) return parts;
            start = dot + 1;
        }
    };
    const auto left = split(a.name);
    const auto right = split(a.value);
    bool result = true;
    // Components are compared left to right, and the first unequal pair decides. Example: 1.2.10
    // LE 1.3 compares 1 with 1 (equal, continue), then 2 with 3 (holds and unequal, stop), so it
    // is true; under GT it becomes not LE, so it is false.
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        std::int64_t x = 0;
        std::int64_t y = 0;
        // A missing component counts as "0", so 1.2 equals 1.2.0. A parse or operator failure
        // returns false before any negation is applied.
        if (!ToIntegers(i < left.size() ? left[i] : L"0", i < right.size() ? right[i] : L"0", x, y)) return false;
        const Outcome outcome = Compare(x, op, y);
        if (outcome == Outcome::Error) return false;
        if (outcome == Outcome::Fails) {
            result = false;
            break;
        }
        if (x != y) break;
    }
    return negate ? !result : result;
}

bool CDatePrecondition::IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) {
    PreconditionArguments a;
    if (!ReadPreconditionArguments(attributes, manager, true, a)) return false;
    if (a.name.empty()) {
        UPD_LOG(kUpdaterLevelFailure, L"failed to parse date from name: %s", a.name);
        return false;
    }
    if (a.value.empty()) {
        UPD_LOG(kUpdaterLevelFailure, L"failed to parse date from value: %s", a.value);
        return false;
    }
    static const wchar_t* const kOperators[] = {L"EQ", L"NEQ", L"LT", L"GT", L"LE", L"GE"};
    // The operator is checked here because an unreadable date returns before Compare could reject
    // it.
    if (std::find(std::begin(kOperators), std::end(kOperators), a.compare) == std::end(kOperators)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unknown comparison operator: %s", a.compare);
        return false;
    }
    const auto name = RealDate(a.name);
    const auto value = RealDate(a.value);
    // When either date is not a real date, NEQ holds and every other operator fails.
    if (!name || !value) return a.compare == L"NEQ";
    // Tuples compare lexicographically, so the year decides first, then the month, then the day.
    return Compare(*name, a.compare, *value) == Outcome::Holds;
}

}  // namespace NBoot::NXmlUpdater
