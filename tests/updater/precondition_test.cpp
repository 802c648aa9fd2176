// The five precondition types through the precondition manager, with substituted attributes.
#include "updater/PreconditionManager.h"

#include <deque>
#include <optional>

#include "tests/updater/UpdaterTesting.h"
#include "updater/BuiltInSubstitutions.h"

namespace NBoot::NXmlUpdater {
namespace {

using Testing::UpdaterTest;

// Fixture that evaluates preconditions through a real CPreconditionManager. It uses a substitution
// manager holding the built-in types and a number source that the test controls.
class PreconditionTest : public UpdaterTest {
protected:
    // Type and Value are always present; Name and Compare are added only when given. Passing
    // std::nullopt therefore exercises a missing attribute, which the failure messages show as
    // !UNKNOWN. The type is passed both as the lookup key and as the Type attribute.
    bool Holds(const std::wstring& type, std::optional<std::wstring> name, std::optional<std::wstring> compare,
               std::wstring value) {
        AttributeMap attributes{{L"Type", type}, {L"Value", value}};
        if (name) attributes[L"Name"] = *name;
        if (compare) attributes[L"Compare"] = *compare;
        return preconditions_.IsPreconditionSatisfied(type, attributes);
    }

    std::shared_ptr<CSubstitutionManager> substitutions_ = MakeSubstitutionManager();
    // Numbers for the coinflip precondition, used front first.
    std::deque<std::uint32_t> draws_;
    CPreconditionManager preconditions_{substitutions_, [this](std::uint32_t& value) {
                                            // An empty queue makes the source report false, which
                                            // leaves the draw to the manager's fallback.
                                            if (draws_.empty()) return false;
                                            value = draws_.front();
                                            draws_.pop_front();
                                            return true;
                                        }};
};

TEST_F(PreconditionTest, Comparisons) {
    // Name and Value are substituted before comparing, so [ver] is compared as 1.2.3, and a VER
    // row with an unreadable component is false unless an earlier component already decided it.
    substitutions_->SetVariable(L"ver", L"1.2.3");
    struct Case {
        const wchar_t* type;
        const wchar_t* name;
        const wchar_t* compare;
        const wchar_t* value;
        bool expected;
    };
    // Operators are exact-case, so "eq" fails. NUM reads a leading integer after spaces and a
    // sign, so "10abc" is 10. An unparsable side makes even NEQ false. The int64 maximum parses,
    // but one more is out of range. VER compares numerically by component, with missing components
    // as zero, so 1.10 > 1.9 and 1.2 equals 1.2.0. DATE accepts unpadded parts. An impossible date
    // or a word satisfies only NEQ, while an empty name fails NEQ as well.
    const Case cases[] = {
        {L"STR", L"abc", L"EQ", L"abc", true},
        {L"STR", L"abc", L"EQ", L"ABC", false},
        {L"STR", L"abc", L"NEQ", L"ABC", true},
        {L"STR", L"[ver]", L"RE", L"^1\\.2\\.", true},
        {L"STR", L"[ver]", L"RE", L"2\\.3$", true},
        {L"STR", L"[ver]", L"RE", L"^2", false},
        {L"STR", L"caf\u00e9", L"RE", L"^caf..$", true},  // no UTF mode: the dots match the two bytes of the é
        {L"STR", L"abc", L"eq", L"abc", false},
        {L"NUM", L"10abc", L"GE", L"9", true},
        {L"NUM", L" -5", L"LT", L"+3", true},
        {L"NUM", L"7", L"EQ", L"007", true},
        {L"NUM", L"7", L"NEQ", L"8", true},
        {L"NUM", L"8", L"LE", L"8", true},
        {L"NUM", L"8", L"GT", L"8", false},
        {L"NUM", L"abc", L"GE", L"9", false},
        {L"NUM", L"abc", L"NEQ", L"9", false},
        {L"NUM", L"9223372036854775807", L"EQ", L"9223372036854775807", true},
        {L"NUM", L"9223372036854775808", L"NEQ", L"0", false},
        {L"NUM", L"1", L"XX", L"1", false},
        {L"VER", L"1.10", L"GT", L"1.9", true},
        {L"VER", L"1.2", L"EQ", L"1.2.0", true},
        {L"VER", L"1.2.0.0", L"GE", L"1.2", true},
        {L"VER", L"1.2.3", L"LT", L"1.2.4", true},
        {L"VER", L"1.3", L"LT", L"1.2.9", false},
        {L"VER", L"2.0", L"LE", L"10.0", true},
        {L"VER", L"1.x", L"NEQ", L"1.2", false},
        {L"VER", L"1..2", L"EQ", L"1..2", false},
        {L"VER", L"2.x", L"GT", L"1.0", true},  // decided at the first component
        {L"VER", L"1.2", L"XX", L"1.2", false},
        {L"DATE", L"2021-03-04", L"EQ", L"2021-3-4", true},
        {L"DATE", L"2021-03-04", L"LT", L"2021-03-05", true},
        {L"DATE", L"2022-01-01", L"GE", L"2021-12-31", true},
        {L"DATE", L"2021-03-04", L"NEQ", L"2021-03-04", false},
        {L"DATE", L"2021-02-30", L"NEQ", L"2021-03-04", true},
        {L"DATE", L"2021-02-30", L"LT", L"2099-03-04", false},
        {L"DATE", L"2021-02-30", L"EQ", L"2021-02-30", false},
        {L"DATE", L"March", L"NEQ", L"2021-03-04", true},
        {L"DATE", L"", L"NEQ", L"2021-03-04", false},
        {L"DATE", L"2021-03-04", L"XX", L"2021-03-04", false},
    };
    // Each case carries its own text into the failure message, so a failing row names itself.
    for (const Case& c : cases) {
        EXPECT_EQ(Holds(c.type, std::wstring(c.name), std::wstring(c.compare), c.value), c.expected)
            << Lodestar::Text::WideToUtf8(std::wstring(c.type) + L" " + c.name + L" " + c.compare + L" " + c.value);
    }
}

// Every case must be false and must leave exactly one failure message. The messages show a missing
// attribute as !UNKNOWN. VER reports the first pair of components it could not convert. A 20-digit
// number is reported as out of range, and an unknown type such as STRING is named as given.
TEST_F(PreconditionTest, ProblemsOnlyMakeAPreconditionUnsatisfied) {
    struct Case {
        const wchar_t* type;
        std::optional<std::wstring> name;
        std::optional<std::wstring> compare;
        const wchar_t* value;
        const wchar_t* failure;
    };
    const Case cases[] = {
        {L"STR", L"(", L"RE", L"(", L"regex: pcre_compile error; offset: 1, missing closing parenthesis"},
        {L"STR", L"x", L"LT", L"x", L"Invalid comparison operator: LT"},
        {L"STR", L"x", std::nullopt, L"x", L"Invalid comparison operator: !UNKNOWN"},
        {L"NUM", L"abc", L"EQ", L"1", L"Unable to convert abc and 1 to integers"},
        {L"NUM", L"1", L"EQ", L"99999999999999999999",
         L"Unable to convert 1 and 99999999999999999999 to integers, out of range"},
        {L"NUM", L"1", std::nullopt, L"1", L"Unknown comparison operator: !UNKNOWN"},
        {L"NUM", std::nullopt, L"EQ", L"1", L"Unable to convert !UNKNOWN and 1 to integers"},
        {L"VER", L"1.x", L"EQ", L"1.2", L"Unable to convert x and 2 to integers"},
        {L"DATE", L"", L"EQ", L"2021-01-01", L"failed to parse date from name: "},
        {L"DATE", L"2021-01-01", L"EQ", L"", L"failed to parse date from value: "},
        {L"CF", std::nullopt, L"MOD", L"abc", L"Unable to convert abc to integers"},
        {L"CF", std::nullopt, L"TOSS", L"3", L"Unknown comparison operator: TOSS"},
        {L"STRING", L"x", L"EQ", L"x", L"precondition (STRING) doesn't exist or is invalid"},
    };
    for (const Case& c : cases) {
        // Messages are cleared for each case so that Failures() holds only this case's message.
        ClearMessages();
        // One number is queued per case, which keeps the CF rows from reaching the C library
        // generator.
        draws_ = {0};
        EXPECT_FALSE(Holds(c.type, c.name, c.compare, c.value));
        EXPECT_EQ(Failures(), std::vector<std::wstring>{c.failure}) << Lodestar::Text::WideToUtf8(c.failure);
    }
}

// PERCENTAGE holds when the draw modulo 100 is below the value: 129 gives 29, under 30, while 130
// gives 30, not under it, and 4294967295 gives 95, under 250. MOD holds when the draw is divisible
// by the value, so 1 holds for 12345, 8 is divisible by 4 and by -4, and a value of 0 fails even
// for draw 0.
TEST_F(PreconditionTest, CoinflipDrawsAfreshEachTime) {
    struct Case {
        const wchar_t* compare;
        const wchar_t* value;
        std::uint32_t draw;
        bool expected;
    };
    const Case cases[] = {
        {L"PERCENTAGE", L"100", 99, true},
        {L"PERCENTAGE", L"0", 0, false},
        {L"PERCENTAGE", L"-5", 0, false},
        {L"PERCENTAGE", L"30", 129, true},
        {L"PERCENTAGE", L"30", 130, false},
        {L"PERCENTAGE", L"250", 4294967295u, true},
        {L"MOD", L"1", 12345, true},
        {L"MOD", L"0", 0, false},
        {L"MOD", L"4", 8, true},
        {L"MOD", L"4", 9, false},
        {L"MOD", L"-4", 8, true},
    };
    for (const Case& c : cases) {
        draws_ = {c.draw};
        EXPECT_EQ(Holds(L"CF", std::nullopt, std::wstring(c.compare), c.value), c.expected)
            << Lodestar::Text::WideToUtf8(std::wstring(c.compare) + L" " + c.value) << " draw " << c.draw;
        // Each evaluation takes exactly one number from the source.
        EXPECT_TRUE(draws_.empty());
    }
    // Without numbers from the source, the C library's generator decides; MOD 1 always holds.
    draws_.clear();
    // With the queue empty, the source returns false and the C library decides, which cannot
    // change the outcome for MOD 1.
    EXPECT_TRUE(Holds(L"CF", std::nullopt, std::wstring(L"MOD"), L"1"));
}

// Registration is refused for a null factory, a null name and a name already taken, each leaving
// one failure in that order. A new name then works at once.
TEST_F(PreconditionTest, RegistrationRefusesDuplicatesAndMissingPieces) {
    EXPECT_FALSE(preconditions_.RegisterPrecondition(L"STR", std::unique_ptr<IPrecondition>()));
    EXPECT_FALSE(preconditions_.RegisterPrecondition(nullptr, PreconditionFactory(nullptr)));
    // A local precondition type that always holds; CPreconditionFactorySupport supplies the Create
    // used as its factory.
    struct Always : IPrecondition, CPreconditionFactorySupport<Always> {
        bool IsSatisfied(const AttributeMap&, CSubstitutionManager*) override { return true; }
    };
    EXPECT_FALSE(preconditions_.RegisterPrecondition(L"STR", &Always::Create));
    EXPECT_TRUE(preconditions_.RegisterPrecondition(L"ALWAYS", &Always::Create));
    // The new type needs no Name or Compare, and its Value is empty.
    EXPECT_TRUE(Holds(L"ALWAYS", std::nullopt, std::nullopt, L""));
    EXPECT_EQ(Failures(),
              (std::vector<std::wstring>{L"invalid argument", L"invalid factory", L"precondition already exists"}));
}

}  // namespace
}  // namespace NBoot::NXmlUpdater
