/*
 * Tests ScriptVariable, the tagged value that scripts and plugins exchange. It covers copying and
 * assignment per kind, conversion from and to COM VARIANTs, and how objects cross that boundary in
 * both directions. Native IScriptableObjects leave as fresh dispatch wrappers and come back as the
 * same object, while foreign IDispatch pointers arrive wrapped in
 * CScriptableObjectDispatchWrapper. Kinds the code does not handle become Empty and write a
 * level-2 diagnostic, which the LoggerTest fixture captures so Records and Find can check its
 * text, function and file.
 */
#include "script/ScriptVariable.h"

#include <gtest/gtest.h>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "script/DispWrapper.h"
#include "script/ScriptableObjectDispatchWrapper.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/FakeDispatch.h"

using namespace Zentra::Script;
using Lodestar::Com::Variant;

namespace {

// A native object whose every call succeeds; only its identity and reference count matter here.
struct Native : IScriptableObject {
    bool Execute(const wchar_t*, ScriptVariable&, std::uint32_t, const ScriptVariable*) override { return true; }
};

class ScriptVariableTest : public Lodestar::Testing::LoggerTest {};

}  // namespace

TEST_F(ScriptVariableTest, CopiesStringsObjectsAndScalars) {
    auto object = std::make_shared<Native>();
    const ScriptVariable values[] = {ScriptVariable(L"text"), ScriptVariable(true), ScriptVariable(42),
                                     ScriptVariable(std::shared_ptr<IScriptableObject>(object))};
    for (const auto& v : values) {
        ScriptVariable copy(v);
        // Starts as a String so assignment must replace an owned BSTR rather than fill an empty
        // slot.
        ScriptVariable assigned(L"old");
        assigned = v;
        for (const ScriptVariable* c : {&copy, &assigned}) {
            ASSERT_EQ(c->kind, v.kind);
            switch (v.kind) {
            case String:
                EXPECT_NE(c->bstrVal, v.bstrVal);  // a fresh BSTR
                EXPECT_EQ(c->Text(), L"text");
                break;
            case Bool:
                EXPECT_TRUE(c->boolVal);
                break;
            case Int:
                EXPECT_EQ(c->intVal, 42);
                break;
            case Object:
                EXPECT_EQ(c->objectVal.get(), object.get());
                break;
            default:
                FAIL();
            }
        }
    }
    // None of the four handled kinds logs anything when copied or assigned.
    EXPECT_TRUE(Records().empty());
    ScriptVariable moved(ScriptVariable(L"m"));
    EXPECT_EQ(moved.Text(), L"m");
}

// Empty is not a copyable kind: both copying and assignment leave the target Empty and log once
// each, printing the kind as its number 0.
TEST_F(ScriptVariableTest, CopyingEmptyWritesTheUnknownKindDiagnostics) {
    ScriptVariable empty;
    ScriptVariable copy(empty);
    ScriptVariable target(7);
    target = empty;
    EXPECT_EQ(copy.kind, Empty);
    EXPECT_EQ(target.kind, Empty);
    auto r = Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text, L"Copy constructor called with unknown ScriptVariableType: 0");
    EXPECT_EQ(r[0].function, "Zentra::Script::ScriptVariable::ScriptVariable");
    EXPECT_EQ(r[1].text, L"Unknown ScriptVariableType: 0");
    EXPECT_EQ(r[1].function, "Zentra::Script::ScriptVariable::operator =");
    EXPECT_EQ(r[0].level, 2u);
    EXPECT_EQ(r[0].file, "ScriptVariable");
}

TEST_F(ScriptVariableTest, EmbeddedNulCutsTheCopy) {
    const wchar_t raw[] = {L'a', L'b', L'\0', L'c', L'd'};
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(raw, 5);
    ScriptVariable s;
    // Assignment from the VARIANT stops at the first NUL, so of the five characters a, b, NUL, c,
    // d only the first two are kept.
    s = v;
    EXPECT_EQ(SysStringLen(s.bstrVal), 2u);
    ScriptVariable copy(s);
    EXPECT_EQ(copy.Text(), L"ab");
}

TEST_F(ScriptVariableTest, FromVariantByType) {
    struct Case {
        VARTYPE vt;
        std::int64_t raw;
        ScriptVariableType kind;
        std::int32_t value;
    };
    const Case cases[] = {
        {VT_I2, -2, Int, -2},
        {VT_I4, 1 << 20, Int, 1 << 20},
        {VT_INT, -7, Int, -7},
        {VT_BOOL, VARIANT_TRUE, Bool, 1},
        {VT_BOOL, VARIANT_FALSE, Bool, 0},
        {VT_EMPTY, 0, Empty, 0},
        {VT_NULL, 0, Empty, 0},
        {VT_R8, 0, Empty, 0},
        {VT_UI4, 5, Empty, 0},
        {VT_I8, 5, Empty, 0},
        {VT_I4 | VT_BYREF, 0, Empty, 0},
        {VT_ERROR, 0, Empty, 0},
    };
    for (const auto& c : cases) {
        // Cleared per case so one case's diagnostic is not counted in the next.
        ClearRecords();
        VARIANT v;
        VariantInit(&v);
        v.vt = c.vt;
        // Each type with its own union member gets that member written; the remaining types take
        // the raw number through llVal.
        if (c.vt == VT_I2)
            v.iVal = static_cast<SHORT>(c.raw);
        else if (c.vt == VT_BOOL)
            v.boolVal = static_cast<VARIANT_BOOL>(c.raw);
        else if (c.vt == VT_R8)
            v.dblVal = 1.5;
        else
            v.llVal = c.raw;
        // Starts as a String so a failed conversion cannot pass by leaving an old Int or Bool in
        // place.
        ScriptVariable s(L"previous");
        s = v;
        ASSERT_EQ(s.kind, c.kind) << c.vt;
        if (c.kind == Int) {
            EXPECT_EQ(s.intVal, c.value);
        }
        if (c.kind == Bool) {
            EXPECT_EQ(s.boolVal, c.value != 0);
        }
        // Every type other than the three integer types and VT_BOOL becomes Empty. That includes
        // an 8-byte integer, an unsigned one and a by-reference I4, and each logs its VARTYPE once
        // as a decimal number.
        if (c.kind == Empty) {
            auto unknown = Find(L"Unknown VariantType: " + std::to_wstring(c.vt));
            ASSERT_EQ(unknown.size(), 1u) << c.vt;
            EXPECT_EQ(unknown[0].level, 2u);
        }
    }
}

TEST_F(ScriptVariableTest, ToVariantByKind) {
    Variant v;
    ScriptVariable::ConvertToVariant(&v, ScriptVariable(true));
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    ScriptVariable::ConvertToVariant(&v, ScriptVariable(false));  // overwrites (Bool owns nothing)
    EXPECT_EQ(v.boolVal, VARIANT_FALSE);
    ScriptVariable::ConvertToVariant(&v, ScriptVariable(-3));
    EXPECT_EQ(v.vt, VT_INT);
    EXPECT_EQ(v.intVal, -3);
    // Cleared before and after the String case, so the BSTR written into v is freed and not left
    // behind.
    VariantClear(&v);
    ScriptVariable::ConvertToVariant(&v, ScriptVariable(L"s"));
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_STREQ(v.bstrVal, L"s");
    VariantClear(&v);

    // An Empty source yields VT_EMPTY and one diagnostic attributed to ConvertToVariant.
    ScriptVariable::ConvertToVariant(&v, ScriptVariable());
    EXPECT_EQ(v.vt, VT_EMPTY);
    auto r = Find(L"Unknown ScriptVariableType: 0");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].function, "Zentra::Script::ScriptVariable::ConvertToVariant");
}

TEST_F(ScriptVariableTest, NativeObjectComesBackAsTheSameObject) {
    auto object = std::make_shared<Native>();
    ScriptVariable original{std::shared_ptr<IScriptableObject>(object)};
    Variant first, second;
    ScriptVariable::ConvertToVariant(&first, original);
    ScriptVariable::ConvertToVariant(&second, original);
    ASSERT_EQ(first.vt, VT_DISPATCH);
    EXPECT_NE(first.pdispVal, second.pdispVal);  // every conversion makes a new wrapper
    // 4 shares: object, original and one wrapper from each conversion.
    EXPECT_EQ(object.use_count(), 4);
    ScriptVariable back;
    // Converting a wrapper back unwraps it to the original native object instead of wrapping the
    // wrapper again.
    back = first;
    ASSERT_EQ(back.kind, Object);
    EXPECT_EQ(back.objectVal.get(), object.get());
    VariantClear(&first);
    VariantClear(&second);
    // back holds a fifth share, so releasing both wrappers leaves object, original and back.
    EXPECT_EQ(object.use_count(), 3);  // the wrappers let go
}

TEST_F(ScriptVariableTest, ScriptObjectsBecomeDispatchWrappers) {
    Lodestar::Testing::FakeDispatch script;
    {
        Variant v;
        v.vt = VT_DISPATCH;
        v.pdispVal = &script;
        // This reference belongs to v, which releases it when it goes out of scope.
        script.AddRef();
        ScriptVariable s;
        s = v;
        ASSERT_EQ(s.kind, Object);
        auto* wrapper = dynamic_cast<CScriptableObjectDispatchWrapper*>(s.objectVal.get());
        ASSERT_NE(wrapper, nullptr);
        EXPECT_EQ(wrapper->Dispatch(), &script);
        // The fake's baseline of 1, plus v's reference, plus the one held by the wrapper inside s.
        EXPECT_EQ(script.refs, 3);
    }
    // Leaving the block destroys v and s, dropping both extra references.
    EXPECT_EQ(script.refs, 1);

    // A null dispatch pointer gives an object whose calls fail cleanly.
    Variant nullDispatch;
    nullDispatch.vt = VT_DISPATCH;
    ScriptVariable s;
    s = nullDispatch;
    ASSERT_EQ(s.kind, Object);
    ScriptVariable result;
    EXPECT_FALSE(s.objectVal->Execute(L"Anything", result, 0, nullptr));
    // A failing call writes nothing into result.
    EXPECT_EQ(result.kind, Empty);
}
