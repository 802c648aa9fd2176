// The JavaScriptCore engine through its Active Scripting contract alone, with a site of the test's
// own: when parsed text runs, how errors reach the site, named items, the calls a native object
// receives, interruption from another thread, and what Close lets go of.
#include "platform/scripting/JscEngine.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/Variant.h"
#include "tests/testing/FakeDispatch.h"

namespace Lodestar::Scripting {
namespace {

using namespace std::chrono_literals;
using Com::ComPtr;

// A script site that records each callback so tests can check what the engine asked for and when.
// The destructor is private, so instances come only from MakeComObject and end through Release.
class TestSite final : public Com::ComObject<IActiveScriptSite> {
public:
    // GetItemInfo adds a reference before handing an entry out, so the engine never shares the
    // test's own reference.
    std::map<std::wstring, IDispatch*> items;  // not owned
    // Counts every GetItemInfo call per name, including ones that fail. Tests use it to show when
    // the engine looks an item up and whether a failure is looked up again.
    std::map<std::wstring, int> lookups;
    std::vector<SCRIPTSTATE> states;
    std::vector<std::wstring> errors;  // "line:column source: description | line text"
    // entered and left count OnEnterScript and OnLeaveScript. Tests expect them to be equal once a
    // call returns, including after an error or an interrupt.
    int entered = 0;
    int left = 0;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IActiveScriptSite) {
            *out = static_cast<IActiveScriptSite*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetLCID(LCID*) override { return E_NOTIMPL; }
    HRESULT GetItemInfo(LPCOLESTR name, DWORD, IUnknown** item, ITypeInfo**) override {
        ++lookups[name];
        const auto it = items.find(name);
        // An entry missing from items becomes an exception inside the script rather than a failed
        // parse.
        if (it == items.end()) return E_FAIL;
        it->second->AddRef();
        *item = it->second;
        return S_OK;
    }
    HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT OnStateChange(SCRIPTSTATE state) override {
        states.push_back(state);
        return S_OK;
    }
    HRESULT OnScriptError(IActiveScriptError* error) override {
        EXCEPINFO info{};
        // The engine fills the EXCEPINFO and source-line BSTRs, and this callback owns them. It
        // frees each one after copying it into the record.
        error->GetExceptionInfo(&info);
        DWORD context = 0;
        ULONG line = 0;
        LONG column = 0;
        error->GetSourcePosition(&context, &line, &column);
        BSTR text = nullptr;
        error->GetSourceLineText(&text);
        errors.push_back(std::to_wstring(line) + L":" + std::to_wstring(column) + L" " + info.bstrSource + L": " +
                         info.bstrDescription + L" | " + text);
        SysFreeString(text);
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        return S_OK;
    }
    HRESULT OnEnterScript() override {
        ++entered;
        return S_OK;
    }
    HRESULT OnLeaveScript() override {
        ++left;
        return S_OK;
    }

private:
    ~TestSite() override = default;
};

class JscEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The multithreaded apartment lets the interrupt test call into the engine from a second
        // thread.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CreateJscEngine(IID_IActiveScript, engine_.put_void()), S_OK);
        ASSERT_EQ(engine_.As(IID_IActiveScriptParse64, parser_), S_OK);
        // The site must be set before InitNew, which moves the engine to SCRIPTSTATE_INITIALIZED
        // and reports that change to the site.
        ASSERT_EQ(engine_->SetScriptSite(site_.get()), S_OK);
        ASSERT_EQ(parser_->InitNew(), S_OK);
    }
    void TearDown() override {
        // A test may already have closed the engine; TearDown calls Close again anyway before
        // dropping both interfaces.
        if (engine_) engine_->Close();
        parser_.reset();
        engine_.reset();
        CoUninitialize();
    }

    HRESULT Parse(const wchar_t* text, ULONG startingLine = 0) {
        // No item name, context, delimiter or flags are passed. startingLine is added to the
        // zero-based line of each reported error.
        return parser_->ParseScriptText(text, nullptr, nullptr, nullptr, 0, startingLine, 0, nullptr, nullptr);
    }
    // Calls the global function `name` with `args` given in Automation order (last first).
    HRESULT Call(const wchar_t* name, std::vector<VARIANT> args, VARIANT* result) {
        ComPtr<IDispatch> global;
        if (HRESULT hr = engine_->GetScriptDispatch(nullptr, global.put()); FAILED(hr)) return hr;
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
        if (HRESULT hr = global->GetIDsOfNames(IID_NULL, names, 1, 0, &id); FAILED(hr)) return hr;
        // Arguments are all positional, and rgvarg is null when there are none. Invoke runs with
        // no exception info, so script failures appear only as the returned HRESULT and any site
        // error.
        DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        return global->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
    }
    static VARIANT Int(LONG value) {
        // A VT_I4 holds no resource, so these values are never cleared.
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        return v;
    }

    ComPtr<TestSite> site_ = Com::MakeComObject<TestSite>();
    ComPtr<IActiveScript> engine_;
    ComPtr<IActiveScriptParse64> parser_;
};

TEST_F(JscEngineTest, TextParsedBeforeTheStartRunsWhenStartedAndGlobalsAreCallable) {
    // Parsing before SCRIPTSTATE_STARTED only queues the text, so runs becomes 1 when the state
    // changes, not now.
    ASSERT_EQ(Parse(L"var runs = 0; runs++;\nfunction f(a, b) { return a + b * 10 + runs; }"), S_OK);
    EXPECT_EQ(site_->entered, 0);  // nothing ran yet
    ASSERT_EQ(engine_->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    EXPECT_EQ(site_->states, (std::vector<SCRIPTSTATE>{SCRIPTSTATE_INITIALIZED, SCRIPTSTATE_STARTED}));
    ASSERT_EQ(Parse(L"runs++;"), S_OK);  // runs at once now

    VARIANT result;
    VariantInit(&result);
    // Arguments are reversed, so a is 1 and b is 2. After the second parse runs is 2, giving 1 +
    // 20 + 2 = 23.
    ASSERT_EQ(Call(L"f", {Int(2), Int(1)}, &result), S_OK);  // f(1, 2)
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 1 + 2 * 10 + 2);
    // The name fails at GetIDsOfNames, so the script is never entered. entered counts 3: the
    // queued text at start, the second parse, and the call to f.
    EXPECT_EQ(Call(L"missing", {}, &result), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(site_->entered, site_->left);
    EXPECT_EQ(site_->entered, 3);
}

TEST_F(JscEngineTest, ErrorsReachTheSiteWithPositionsCountedFromZero) {
    ASSERT_EQ(engine_->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    // Once started, a text that fails reports to the site and returns SCRIPT_E_REPORTED instead of
    // the error itself.
    EXPECT_EQ(Parse(L"var ok = 1;\nvar broken = (;"), SCRIPT_E_REPORTED);
    EXPECT_EQ(Parse(L"var a = 1;\n\nthrow new Error('boom');", 10), SCRIPT_E_REPORTED);
    ASSERT_EQ(site_->errors.size(), 2u);
    EXPECT_EQ(site_->errors[0].rfind(L"1:", 0), 0u);
    EXPECT_NE(site_->errors[0].find(L"JavaScript compilation error"), std::wstring::npos);
    EXPECT_NE(site_->errors[0].find(L"| var broken = (;"), std::wstring::npos);
    EXPECT_EQ(site_->errors[1].rfind(L"12:", 0), 0u);  // starting line 10, third line of the text
    EXPECT_NE(site_->errors[1].find(L"JavaScript runtime error: boom | throw new Error('boom');"), std::wstring::npos);
}

TEST_F(JscEngineTest, SyntaxErrorsPointAtTheOffendingToken) {
    struct Case {
        const wchar_t* text;
        ULONG startingLine;
        const wchar_t* expected;  // "line:column ... | line text"
    };
    // Columns count from zero and point at the offending token. In "  var x = ;" the ';' is at
    // index 10. A premature end points one past the last character, so column 15 in a 15-character
    // text. With CR LF line ends the quoted line excludes the CR.
    const Case cases[] = {
        {L"  var x = ;", 0, L"0:10 JavaScript compilation error: Unexpected token ';' |   var x = ;"},
        {L"var ok = 1;\nvar broken = (;", 0,
         L"1:14 JavaScript compilation error: Unexpected token ';' | var broken = (;"},
        {L"x = 1; y = ;", 0, L"0:11 JavaScript compilation error: Unexpected token ';' | x = 1; y = ;"},
        {L"var a = 1;\n  foo bar;", 0, L"1:6 JavaScript compilation error: Unexpected identifier 'bar' |   foo bar;"},
        {L"function f( { }", 0, L"0:15 JavaScript compilation error: Unexpected end of script | function f( { }"},
        {L"\r\n  var x = ;\r\n", 10, L"11:10 JavaScript compilation error: Unexpected token ';' |   var x = ;"},
    };
    for (const Case& c : cases) {
        site_->errors.clear();
        EXPECT_EQ(Parse(c.text, c.startingLine), SCRIPT_E_REPORTED) << c.text;
        ASSERT_EQ(site_->errors.size(), 1u) << c.text;
        EXPECT_EQ(site_->errors[0], c.expected);
    }
}

TEST_F(JscEngineTest, AnErrorQuotesTheLineOfTheTextItCameFrom) {
    ASSERT_EQ(engine_->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    ASSERT_EQ(Parse(L"function g() {\n  nope();\n}"), S_OK);
    ASSERT_EQ(Parse(L"var later = 'a longer line of a later text';\nvar more = 1;", 5), S_OK);
    VARIANT result;
    VariantInit(&result);
    EXPECT_NE(Call(L"g", {}, &result), S_OK);
    ASSERT_EQ(site_->errors.size(), 1u);
    // Column 6 in "  nope();" is the opening parenthesis of the failing call.
    EXPECT_EQ(site_->errors[0], L"1:6 JavaScript runtime error: Can't find variable: nope |   nope();");
}

TEST_F(JscEngineTest, NamedItemsAndNativeMembersAreAskedForOnlyWhenUsed) {
    Testing::FakeDispatch host;
    int count = 0;
    host.Add(L"Twice", [](const std::vector<const VARIANT*>& args, VARIANT* result) {
        result->vt = VT_I4;
        result->lVal = args.at(0)->lVal * 2;
        return S_OK;
    });
    host.Add(L"Count", [&](const std::vector<const VARIANT*>&, VARIANT* result) {
        result->vt = VT_I4;
        result->lVal = ++count;
        return S_OK;
    });
    ASSERT_EQ(engine_->AddNamedItem(L"host", SCRIPTITEM_ISVISIBLE), S_OK);
    ASSERT_EQ(engine_->AddNamedItem(L"absent", SCRIPTITEM_ISVISIBLE), S_OK);
    ASSERT_EQ(engine_->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    // AddNamedItem and the start make no GetItemInfo calls; items are looked up only when a script
    // first touches them.
    EXPECT_TRUE(site_->lookups.empty());

    // Not available yet: an exception in the script, and a later read asks again.
    ASSERT_EQ(Parse(L"function probe() { try { return absent.Count(); } catch (e) { return -1; } }"), S_OK);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(L"probe", {}, &result), S_OK);
    EXPECT_EQ(result.lVal, -1);
    ASSERT_EQ(Call(L"probe", {}, &result), S_OK);
    // A failed lookup is not remembered: each probe asks the site again, so two calls make two
    // lookups.
    EXPECT_EQ(site_->lookups[L"absent"], 2);

    site_->items[L"host"] = &host;
    ASSERT_EQ(Parse(L"var c = host.Count;\nvar twice = host.Twice(21);\nvar sum = c + c;"), S_OK);
    // host is looked up once for all three reads in this text.
    EXPECT_EQ(site_->lookups[L"host"], 1);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].name, L"Twice");
    EXPECT_EQ(host.calls[0].flags, DISPATCH_METHOD);
    // Twice is called before Count because reading host.Count only binds the member. Its fetch
    // happens when c + c first needs a value, and that single fetch serves both uses of c.
    EXPECT_EQ(host.calls[1].name, L"Count");  // read once, when its value was first needed
    EXPECT_EQ(host.calls[1].flags, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    EXPECT_TRUE(host.calls[1].args.empty());
    ASSERT_EQ(Parse(L"var later = sum + twice;"), S_OK);
    // The later text reuses sum and twice, which are plain script values, so host sees no further
    // calls.
    EXPECT_EQ(host.calls.size(), 2u);

    // Close lets go of every native object the script held.
    site_->items.clear();
    engine_->Close();
    EXPECT_EQ(host.refs.load(), 1);
}

TEST_F(JscEngineTest, EachObjectIsAskedForAMembersIdOnceAndCallsReachTheRightObject) {
    // Two objects that number the same names differently.
    Testing::FakeDispatch a, b;
    const auto answer = [](LONG value) {
        return [value](const std::vector<const VARIANT*>& args, VARIANT* result) {
            result->vt = VT_I4;
            result->lVal = value + (args.empty() ? 0 : args[0]->lVal);
            return S_OK;
        };
    };
    a.Add(L"X", answer(100));
    a.Add(L"Y", answer(200));
    b.Add(L"Y", answer(300));
    b.Add(L"X", answer(400));
    site_->items[L"a"] = &a;
    site_->items[L"b"] = &b;
    ASSERT_EQ(engine_->AddNamedItem(L"a", SCRIPTITEM_ISVISIBLE), S_OK);
    ASSERT_EQ(engine_->AddNamedItem(L"b", SCRIPTITEM_ISVISIBLE), S_OK);
    ASSERT_EQ(engine_->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    ASSERT_EQ(Parse(L"function run() {\n"
                    L"  var s = '';\n"
                    L"  for (var i = 0; i < 3; i++) s += [a.X(i), b.X(i), a.Y(), b.Y()].join(',') + ';';\n"
                    L"  var r = a.X; s += (r + 1) + ',' + (r + 2);\n"  // one read, one call
                    L"  return s; }"),
              S_OK);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(L"run", {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    // The first row is a.X(0) = 100, b.X(0) = 400, a.Y() = 200 and b.Y() = 300, and X then adds i
    // on each pass. The read of a.X fetches 100 once, so r + 1 and r + 2 give 101 and 102.
    EXPECT_STREQ(result.bstrVal, L"100,400,200,300;101,401,200,300;102,402,200,300;101,102");
    VariantClear(&result);
    // a has 3 X calls, 3 Y calls and the single fetch of a.X, making 7. b has only the 6 loop
    // calls.
    EXPECT_EQ(a.calls.size(), 7u);
    EXPECT_EQ(b.calls.size(), 6u);
    for (auto* object : {&a, &b}) {
        // Ids are asked for once per name and object, then reused across all three loop passes and
        // the read.
        EXPECT_EQ(object->idRequests[L"X"], 1);
        EXPECT_EQ(object->idRequests[L"Y"], 1);
    }

    // Names without end (past what the engine keeps) still reach the object, once per read.
    ASSERT_EQ(Parse(L"var misses = 0;\n"
                    L"for (var i = 0; i < 5000; i++) { try { a['m' + i](); } catch (e) { misses++; } }"),
              S_OK);
    ASSERT_EQ(Call(L"run", {}, &result), S_OK);  // the known names still work after
    VariantClear(&result);
    // Each of the 5000 new names is asked for exactly once. Its id request does not recur, even
    // though the engine need not retain it, and X and Y stay known.
    EXPECT_EQ(a.idRequests.size(), 2u + 5000u);
    EXPECT_EQ(a.idRequests[L"m4999"], 1);

    site_->items.clear();
    engine_->Close();
    EXPECT_EQ(a.refs.load(), 1);
    EXPECT_EQ(b.refs.load(), 1);
}

TEST_F(JscEngineTest, AMemberReadUsedAsAValueIsFetchedOncePerRead) {
    Testing::FakeDispatch host, child;
    host.Add(L"Name", [](const std::vector<const VARIANT*>&, VARIANT* result) {
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(L"abc");
        return S_OK;
    });
    host.Add(L"Child", [&](const std::vector<const VARIANT*>&, VARIANT* result) {
        child.AddRef();
        result->vt = VT_DISPATCH;
        result->pdispVal = &child;
        return S_OK;
    });
    host.Add(L"Value", [](const std::vector<const VARIANT*>&, VARIANT*) { return S_OK; });
    child.Add(L"Twice", [](const std::vector<const VARIANT*>& args, VARIANT* result) {
        result->vt = VT_I4;
        result->lVal = args.at(0)->lVal * 2;
        return S_OK;
    });
    site_->items[L"host"] = &host;
    ASSERT_EQ(engine_->AddNamedItem(L"host", SCRIPTITEM_ISVISIBLE), S_OK);
    ASSERT_EQ(engine_->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    ASSERT_EQ(Parse(L"var cases = [\n"
                    L"  function () { return host.Name.length; },\n"
                    L"  function () { return host.Name + host.Name; },\n"
                    L"  function () { var n = host.Name; return n + n + n.length + (n == 'abc'); },\n"
                    L"  function () { return host.Child.Twice(21); },\n"
                    L"  function () { var c = host.Child; return c.Twice(1) + c.Twice(2); },\n"
                    L"  function () { return host.Missing.length; },\n"
                    L"  function () { return host.Value = 7; },\n"
                    L"  function () { return ['Name' in host, 'toString' in host, typeof host.Name].join(); },\n"
                    L"];\n"
                    L"function probe(i) { try { return String(cases[i]()); } catch (e) { return 'threw'; } }"),
              S_OK);
    // A plain member read is sent as a property get that also allows a method call.
    constexpr WORD kGet = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    struct Case {
        const wchar_t* value;
        std::vector<std::pair<std::wstring, WORD>> hostCalls;
        std::size_t childCalls;
    };
    const Case cases[] = {
        {L"3", {{L"Name", kGet}}, 0},                          // a property of the value
        {L"abcabc", {{L"Name", kGet}, {L"Name", kGet}}, 0},     // two reads, two fetches
        {L"abcabc3true", {{L"Name", kGet}}, 0},                // one read used three times
        {L"42", {{L"Child", kGet}}, 1},                        // a member of a native value
        {L"6", {{L"Child", kGet}}, 2},                         // the same native value called twice
        {L"threw", {}, 0},                                     // no such member
        {L"7", {{L"Value", DISPATCH_PROPERTYPUT}}, 0},         // an assignment
        {L"true,true,function", {}, 0},                        // asked without being used
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        host.calls.clear();
        child.calls.clear();
        VARIANT result;
        VariantInit(&result);
        // probe turns any exception into 'threw', so Call itself succeeds in every case.
        ASSERT_EQ(Call(L"probe", {Int(static_cast<LONG>(i))}, &result), S_OK);
        ASSERT_EQ(result.vt, VT_BSTR);
        EXPECT_STREQ(result.bstrVal, cases[i].value) << i;
        VariantClear(&result);
        std::vector<std::pair<std::wstring, WORD>> seen;
        for (const auto& call : host.calls) seen.emplace_back(call.name, call.flags);
        EXPECT_EQ(seen, cases[i].hostCalls) << i;
        EXPECT_EQ(child.calls.size(), cases[i].childCalls) << i;
    }
    ASSERT_EQ(host.calls.size(), 0u);  // the last case called nothing
    // Across all eight cases host is asked for the id of Name only once.
    EXPECT_EQ(host.idRequests[L"Name"], 1);

    site_->items.clear();
    engine_->Close();
    // The reference the Child getter handed out is released too, so neither object stays held by
    // the engine.
    EXPECT_EQ(host.refs.load(), 1);
    EXPECT_EQ(child.refs.load(), 1);
}

TEST_F(JscEngineTest, AnotherThreadInterruptsARunawayScript) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds back the signal JavaScriptCore's watchdog sends to running JIT code";
#endif
    ASSERT_EQ(engine_->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    std::atomic<bool> returned{false};
    std::thread interrupter([&] {
        // Again and again: an interrupt before the script is entered is forgotten at the entry.
        while (!returned) {
            std::this_thread::sleep_for(200ms);
            engine_->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
        }
    });
    // Once started, the endless text runs inside Parse. The interrupt ends it as a reported error
    // instead of a hang.
    EXPECT_EQ(Parse(L"var spins = 0; while (true) { ++spins; }"), SCRIPT_E_REPORTED);
    returned = true;
    interrupter.join();
    ASSERT_EQ(site_->errors.size(), 1u);
    // Leaving is still reported when the script is interrupted, so the counts match.
    EXPECT_EQ(site_->entered, site_->left);
}

TEST_F(JscEngineTest, AfterCloseScriptObjectsHeldByNativeCodeFailCleanly) {
    ASSERT_EQ(engine_->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    ASSERT_EQ(Parse(L"function f() { return 1; }"), S_OK);
    ComPtr<IDispatch> global;
    ASSERT_EQ(engine_->GetScriptDispatch(nullptr, global.put()), S_OK);
    ASSERT_EQ(engine_->Close(), S_OK);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(L"f")};
    // The global dispatch taken before Close is still a live COM object, but every use now returns
    // E_UNEXPECTED instead of reaching the closed engine.
    EXPECT_EQ(global->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_UNEXPECTED);
    EXPECT_EQ(Parse(L"1"), E_UNEXPECTED);
    // A closed engine cannot be restarted; parsing and state changes both return E_UNEXPECTED.
    EXPECT_EQ(engine_->SetScriptState(SCRIPTSTATE_STARTED), E_UNEXPECTED);
}

}  // namespace
}  // namespace Lodestar::Scripting
