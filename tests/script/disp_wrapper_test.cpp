/*
 * Tests the two bridges between IScriptableObject and COM Automation: CDispWrapper exposes a
 * native object as IDispatch, and CScriptableObjectDispatchWrapper lets native code call a
 * script's IDispatch. Recorder plays the native object and keeps each Execute call, so tests can
 * check the name and argument order the wrapper passed on. Names get DISPIDs from the wrapper's
 * GetIDsOfNames, and Invoke turns a DISPID back into a name before forwarding to Execute. The
 * fixture derives from LoggerTest, so lines logged during a call can be searched with Find.
 */
#include "script/DispWrapper.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "script/ScriptableObjectDispatchWrapper.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/FakeDispatch.h"

using namespace Zentra::Script;
using Lodestar::Com::ComPtr;
using Lodestar::Com::Variant;

namespace {

// Records what reaches Execute; answers "Ok" and "Concat" and fails everything else.
struct Recorder : IScriptableObject {
    struct Call {
        std::wstring name;
        std::vector<ScriptVariable> args;
    };
    std::vector<Call> calls;
    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override {
        // The arguments are copied first, so every call is recorded, including calls answered
        // false.
        calls.push_back({name, std::vector<ScriptVariable>(argv, argv + argc)});
        const std::wstring n = name;
        if (n == L"Concat") {
            std::wstring joined;
            // Concat joins in array order, so its result shows whether the wrapper handed over the
            // arguments in script order.
            for (std::uint32_t i = 0; i < argc; ++i) joined += argv[i].Text();
            result = ScriptVariable(joined);
            return true;
        }
        return n == L"Ok";
    }
};

class DispWrapperTest : public Lodestar::Testing::LoggerTest {
protected:
    DISPID Id(IDispatch* d, const wchar_t* name) {
        Lodestar::Com::BStr b(name);
        LPOLESTR names[] = {b.get()};
        // -99 marks an id that was never written; any name is expected to succeed.
        DISPID id = -99;
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        return id;
    }
    static ComPtr<IDispatch> Wrap(std::shared_ptr<IScriptableObject> object) {
        return Lodestar::Com::MakeComObject<CDispWrapper>(std::move(object));
    }
};

TEST_F(DispWrapperTest, InterfacesAndTypeInfo) {
    auto wrapper = Wrap(std::make_shared<Recorder>());
    ComPtr<IUnknown> unk;
    EXPECT_EQ(wrapper->QueryInterface(IID_IUnknown, unk.put_void()), S_OK);
    EXPECT_EQ(unk.get(), static_cast<IUnknown*>(wrapper.get()));
    ComPtr<IGetScriptableObject> native;
    ASSERT_EQ(wrapper->QueryInterface(IID_IGetScriptableObject, native.put_void()), S_OK);
    std::shared_ptr<IScriptableObject> object;
    EXPECT_EQ(native->GetScriptableObject(&object), S_OK);
    EXPECT_NE(object, nullptr);
    // out starts non-null to show that a refused interface clears it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(wrapper->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(wrapper->QueryInterface(IID_IDispatch, nullptr), E_INVALIDARG);
    UINT count;
    EXPECT_EQ(wrapper->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(wrapper->GetTypeInfo(0, 0, nullptr), E_NOTIMPL);
    LPOLESTR two[2] = {nullptr, nullptr};
    DISPID ids[2];
    // Looking up more than one name at once is refused.
    EXPECT_EQ(wrapper->GetIDsOfNames(IID_NULL, two, 2, 0, ids), E_NOTIMPL);
}

TEST_F(DispWrapperTest, DispIdsArePerWrapperAndStable) {
    auto object = std::make_shared<Recorder>();
    auto a = Wrap(object);
    auto b = Wrap(object);
    // Ids start at 2 for each wrapper and grow by one per new name; a repeated name keeps its id.
    EXPECT_EQ(Id(a.get(), L"First"), 2);
    EXPECT_EQ(Id(a.get(), L"Second"), 3);
    EXPECT_EQ(Id(a.get(), L"First"), 2);
    EXPECT_EQ(Id(a.get(), L"first"), 4);   // exact comparison
    EXPECT_EQ(Id(b.get(), L"Second"), 2);  // numbered independently
}

TEST_F(DispWrapperTest, InvokeUndoesAutomationOrderAndIgnoresFlags) {
    auto object = std::make_shared<Recorder>();
    auto wrapper = Wrap(object);
    const DISPID concat = Id(wrapper.get(), L"Concat");
    // The script wrote Concat("x", "y", "z"); Automation stores z, y, x.
    VARIANT args[3];
    const wchar_t* texts[] = {L"z", L"y", L"x"};
    for (int i = 0; i < 3; ++i) {
        VariantInit(&args[i]);
        args[i].vt = VT_BSTR;
        args[i].bstrVal = SysAllocString(texts[i]);
    }
    // Three positional arguments and no named ones, stored last-first as Automation requires.
    DISPPARAMS params{args, nullptr, 3, 0};
    // The same call is made under each flag, and every one gives the same result.
    for (WORD flags : {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT}) {
        Variant result;
        ASSERT_EQ(wrapper->Invoke(concat, IID_NULL, 0, flags, &params, &result, nullptr, nullptr), S_OK);
        EXPECT_EQ(result.vt, VT_BSTR);
        // "xyz" shows that the wrapper reversed z, y, x back to x, y, z before calling Concat.
        EXPECT_STREQ(result.bstrVal, L"xyz");
    }
    // The argument strings are freed after the last Invoke.
    for (auto& v : args) VariantClear(&v);
    ASSERT_EQ(object->calls.size(), 3u);
    EXPECT_EQ(object->calls[0].name, L"Concat");

    // Each Invoke writes one line naming the method, its argument count and the outcome,
    // attributed to CDispWrapper::Invoke.
    auto logged = Find(L"Executing Concat with 3 parameters. Result: Success");
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].level, 3u);
    EXPECT_EQ(logged[0].file, "DispWrapper");
    EXPECT_EQ(logged[0].function, "Zentra::Script::CDispWrapper::Invoke");
}

TEST_F(DispWrapperTest, FailuresAndUnknownIds) {
    auto object = std::make_shared<Recorder>();
    auto wrapper = Wrap(object);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant result;
    // Every name exists for GetIDsOfNames; an unknown method fails only in Invoke.
    EXPECT_EQ(
        wrapper->Invoke(Id(wrapper.get(), L"Missing"), IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
        E_FAIL);
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_EQ(Find(L"Executing Missing with 0 parameters. Result: Fail").size(), 1u);
    // DISPID_VALUE and unknown DISPIDs use the empty name.
    EXPECT_EQ(wrapper->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_FAIL);
    // Null DISPPARAMS is accepted too: this third call still reaches Execute, which makes three
    // recorded calls.
    EXPECT_EQ(wrapper->Invoke(77, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_FAIL);
    ASSERT_EQ(object->calls.size(), 3u);
    EXPECT_EQ(object->calls[1].name, L"");
    // Only "Ok" answers true, and that maps to S_OK; a null result pointer is allowed.
    EXPECT_EQ(wrapper->Invoke(Id(wrapper.get(), L"Ok"), IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              S_OK);

    // A wrapper around no object still hands out ids but fails its Invoke.
    auto empty = Wrap(nullptr);
    EXPECT_EQ(empty->Invoke(Id(empty.get(), L"Ok"), IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              E_FAIL);
}

TEST_F(DispWrapperTest, NativeCallsIntoScriptReverseTheArguments) {
    Lodestar::Testing::FakeDispatch script;
    std::vector<std::wstring> seen;
    // A script function f(a, b) receives Automation's argument array last-first: a is rgvarg[n-1].
    script.Add(L"OnTimeout", [&](const std::vector<const VARIANT*>& args, VARIANT* result) {
        const auto n = args.size();
        for (size_t p = 0; p < n; ++p) seen.push_back(std::to_wstring(args[n - 1 - p]->intVal));
        result->vt = VT_I4;
        result->lVal = 99;
        return S_OK;
    });
    {
        CScriptableObjectDispatchWrapper wrapper(&script);
        // The wrapper holds one reference on the script object beyond the test's own, and drops it
        // when it leaves this scope.
        EXPECT_EQ(script.refs, 2);
        // The native arguments 1, 2 go out in array order. The handler reads them last-first as
        // script parameters, so a = 2 and b = 1.
        const ScriptVariable args[] = {ScriptVariable(1), ScriptVariable(2)};
        ScriptVariable result;
        ASSERT_TRUE(wrapper.Execute(L"OnTimeout", result, 2, args));
        EXPECT_EQ(result.kind, Int);
        EXPECT_EQ(result.intVal, 99);
        EXPECT_EQ(seen, (std::vector<std::wstring>{L"2", L"1"}));  // first parameter is the last argument
        ASSERT_EQ(script.calls.size(), 1u);
        EXPECT_EQ(script.calls[0].flags, DISPATCH_METHOD);
        EXPECT_EQ(script.calls[0].lcid, LOCALE_USER_DEFAULT);

        ScriptVariable untouched(L"keep");
        // A failed call returns false, leaves the result as it was, and logs the HRESULT as a
        // decimal number.
        EXPECT_FALSE(wrapper.Execute(L"NoSuchMember", untouched, 0, nullptr));
        EXPECT_EQ(untouched.Text(), L"keep");
        auto r = Find(L"Error invoking entryPoint(NoSuchMember) on dispatch object: ");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].level, 4u);
        EXPECT_EQ(r[0].text, L"Error invoking entryPoint(NoSuchMember) on dispatch object: " +
                                 std::to_wstring(DISP_E_UNKNOWNNAME));
        EXPECT_FALSE(wrapper.Execute(L"OnTimeout", untouched, 2, nullptr));  // count without array
    }
    EXPECT_EQ(script.refs, 1);
}

}  // namespace
