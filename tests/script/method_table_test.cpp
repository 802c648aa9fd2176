/*
 * Tests CheckParameters, which matches script arguments against a list of per-position kind codes,
 * and MethodTable, which maps exact method names to member functions of a plugin. The Echo plugin
 * routes ExecuteOwn through a static table. The tests call the public Execute and check two
 * things: the table's own answers, and the plugin base's answers for names the table declines.
 */
#include "script/MethodTable.h"

#include <vector>

#include <gtest/gtest.h>

#include "script/Plugin.h"
#include "tests/testing/CaptureBackend.h"

using namespace Zentra::Script;

namespace {

ScriptVariable S() { return ScriptVariable(L"s"); }
ScriptVariable I() { return ScriptVariable(1); }
ScriptVariable B() { return ScriptVariable(true); }

TEST(CheckParameters, CodesTable) {
    // A required String followed by an optional Int. One String passes because the first code past
    // the last argument is optional; no arguments fails because the first code is required.
    const std::initializer_list<std::uint32_t> stringThenOptionalInt = {String, kOptional | Int};
    struct Case {
        std::vector<ScriptVariable> args;
        bool pass;
    };
    const Case cases[] = {
        {{S()}, true}, {{S(), I()}, true}, {{S(), I(), B()}, true},  // extra arguments are ignored
        {{}, false},   {{I()}, false},     {{S(), S()}, false},
    };
    for (const auto& c : cases) {
        // An empty vector passes a null pointer, since CheckParameters rejects a non-null array
        // paired with a zero count.
        const ScriptVariable* argv = c.args.empty() ? nullptr : c.args.data();
        EXPECT_EQ(CheckParameters(static_cast<std::uint32_t>(c.args.size()), argv, stringThenOptionalInt), c.pass)
            << c.args.size();
    }
}

TEST(CheckParameters, AnyKindEmptyListAndInconsistentArrays) {
    const ScriptVariable one[] = {I()};
    EXPECT_TRUE(CheckParameters(1, one, {kAnyKind}));
    EXPECT_TRUE(CheckParameters(0, nullptr, {kAnyKind}));  // any-kind also passes with no argument
    EXPECT_TRUE(CheckParameters(5, nullptr, {}));          // an empty list passes whatever comes
    // A positive count with a null array fails even when the code accepts any kind.
    EXPECT_FALSE(CheckParameters(1, nullptr, {kAnyKind}));
    EXPECT_FALSE(CheckParameters(0, one, {kAnyKind}));
    // Once arguments run out, later codes are not looked at.
    EXPECT_TRUE(CheckParameters(1, one, {Int, kOptional | String, Bool}));
    // Here the first code past the single argument is a required Bool, so the check fails; in the
    // line above that code was optional and the Bool after it was never reached.
    EXPECT_FALSE(CheckParameters(1, one, {Int, Bool, kOptional | String}));
    const ScriptVariable empty[] = {ScriptVariable()};
    // A default-constructed variable is Empty and satisfies only kAnyKind.
    EXPECT_FALSE(CheckParameters(1, empty, {String}));
    EXPECT_TRUE(CheckParameters(1, empty, {kAnyKind}));
}

class Echo : public Zentra::Analytics::CPlugin {
public:
    std::wstring GetName() override { return L"Echo Plugin"; }
    std::wstring GetVersion() override { return L"7"; }

    // Requires both arguments to be Int before adding them; with 2 and 5 the result is 7.
    bool HandleJScriptFunc_Add(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
        if (!CheckParameters(argc, argv, {Int, Int})) return false;
        result = ScriptVariable(argv[0].intVal + argv[1].intVal);
        return true;
    }
    bool HandleJScriptFunc_GetName(ScriptVariable&, unsigned, const ScriptVariable*) { return false; }
    // The table binds a fixed factor that arrives here as the trailing argument, so the script
    // passes only the one Int.
    bool Scaled(ScriptVariable& result, unsigned argc, const ScriptVariable* argv, int factor) {
        if (!CheckParameters(argc, argv, {Int})) return false;
        result = ScriptVariable(argv[0].intVal * factor);
        return true;
    }

protected:
    bool ExecuteOwn(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                    const ScriptVariable* argv) override {
        // Built once on the first call and shared by every Echo; Dispatch looks the name up and
        // calls the matching entry on this object.
        static const MethodTable<Echo> table{
            LS_METHOD(Echo, Add),
            LS_METHOD(Echo, GetName),  // fails, so the base answers
            {L"Double", MethodTable<Echo>::Bind(&Echo::Scaled, 2)},
            {L"Triple", MethodTable<Echo>::Bind(&Echo::Scaled, 3)},
        };
        // A false return, for an unknown name or a handler that declines, lets the plugin base
        // answer, which serves GetName and GetVersion from the overrides above.
        return table.Dispatch(this, name, result, argc, argv);
    }
};

TEST(MethodTable, DispatchesByExactNameAndFallsBackToPluginBase) {
    Echo echo;
    const ScriptVariable args[] = {ScriptVariable(2), ScriptVariable(5)};
    ScriptVariable result;
    ASSERT_TRUE(echo.Execute(L"Add", result, 2, args));
    EXPECT_EQ(result.intVal, 7);
    EXPECT_FALSE(echo.Execute(L"add", result, 2, args));  // names are case-sensitive
    // A null name is refused rather than matched against the table.
    EXPECT_FALSE(echo.Execute(nullptr, result, 0, nullptr));
    ASSERT_TRUE(echo.Execute(L"Triple", result, 1, args));
    EXPECT_EQ(result.intVal, 6);
    // args + 1 passes only the 5, so Double yields 5 × 2 = 10, while Triple above saw only the 2
    // and gave 6.
    ASSERT_TRUE(echo.Execute(L"Double", result, 1, args + 1));
    EXPECT_EQ(result.intVal, 10);
    ASSERT_TRUE(echo.Execute(L"GetName", result, 0, nullptr));
    EXPECT_EQ(result.Text(), L"Echo Plugin");
    ASSERT_TRUE(echo.Execute(L"GetVersion", result, 3, args));  // arguments ignored
    EXPECT_EQ(result.Text(), L"7");
}

}  // namespace
