/*
 * Runs real JavaScript through CJavaScriptHost on a COM script engine and checks what crosses
 * between script and native code. For each test the fixture initializes COM, registers the engine
 * and creates an External object, which scripts see as `external` once Start has set it; External
 * records every call a script makes. The tests cover argument conversion and order, error reports
 * with positions, when native members actually run, parameter checks, object round trips,
 * signature checking, the script-side `internal` and `timer` objects, and what Close releases.
 * Pump runs the thread's message loop, which timers need in order to fire.
 */
#include "script/JavaScriptHost.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/ComRuntime.h"
#include "platform/scripting/JscEngine.h"
#include "platform/text/Utf.h"
#include "platform/window/MessageQueue.h"
#include "script/MethodTable.h"
#include "script/TimerProvider.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/DemoSigning.h"

using namespace Zentra::Script;

namespace {

// The script's "external" object: records what the script hands it.
class External : public IScriptableObject {
public:
    struct Call {
        std::wstring name;
        std::vector<ScriptVariable> args;
    };
    std::vector<Call> calls;
    std::shared_ptr<IScriptableObject> held;  // an object the script passed in, for calling back
    int popCount = 0;

    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override {
        const std::wstring n = name ? name : L"";
        // Host notifications are refused and not recorded, so calls holds only what scripts asked
        // for.
        if (n == L"OnEnterScript" || n == L"OnLeaveScript" || n == L"OnStateChange") return false;
        calls.push_back({n, std::vector<ScriptVariable>(argv, argv + argc)});
        if (n == L"Record") return true;
        if (n == L"Hold") {
            // Only a single object argument is kept; the call succeeds either way.
            if (argc == 1 && argv[0].kind == Object) held = argv[0].objectVal;
            return true;
        }
        if (n == L"Pop") {  // a method with a side effect
            // Each real invocation bumps the count, so tests can tell how often the script made
            // the member run.
            result = ScriptVariable(++popCount);
            return true;
        }
        if (n == L"Self") {
            // self is weak so the object does not own itself; the script still gets a shared
            // reference to this same object.
            result = ScriptVariable(self.lock());
            return true;
        }
        if (n == L"Name") {
            result = ScriptVariable(L"external");
            return true;
        }
        // Accepts a required string, an optional integer and one argument of any kind. Other lists
        // are refused through CheckParameters, and the message test below checks what that refusal
        // tells the script.
        if (n == L"Typed") return CheckParameters(argc, argv, {String, kOptional + Int, kAnyKind});
        // OnScriptError is recorded and accepted; any other name fails.
        return n == L"OnScriptError";
    }
    std::weak_ptr<IScriptableObject> self;

    std::vector<Call> Named(const std::wstring& name) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.name == name) out.push_back(c);
        return out;
    }
};

class JavaScriptHostTest : public Lodestar::Testing::LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        // COM is initialized before the engine registration and the host are created, and TearDown
        // undoes these steps in reverse order.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        registration_ = std::make_unique<Lodestar::Scripting::ScriptEngineRegistration>();
        external_ = std::make_shared<External>();
        external_->self = external_;
        host_ = std::make_unique<CJavaScriptHost>();
    }
    void TearDown() override {
        // Closing first drops the script values that native objects still hold, as
        // CloseReleasesScriptValuesHeldByNativeCode shows.
        if (host_) host_->Close();
        host_.reset();
        if (external_) {  // the object may hold itself (handed back by the script)
            external_->held.reset();
            // calls is cleared too, since a recorded argument can be external itself.
            external_->calls.clear();
        }
        external_.reset();
        registration_.reset();
        CoUninitialize();
        LoggerTest::TearDown();
    }

    bool Start(const wchar_t* script) {
        // external must be set before AddScript, because scripts use it while loading;
        // ExternalBeforeSetExternalIsAnError shows what happens without it.
        host_->SetExternal(external_);
        return host_->AddScript(script);
    }

    // Pumps the thread's messages for `ms` milliseconds, as the event queue's wait does.
    static void Pump(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            // Waits for any input or returns when the time left runs out; each wake drains every
            // queued message before waiting again.
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT) !=
                WAIT_OBJECT_0) {
                return;
            }
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
    }

    std::unique_ptr<Lodestar::Scripting::ScriptEngineRegistration> registration_;
    std::shared_ptr<External> external_;
    std::unique_ptr<CJavaScriptHost> host_;
};

TEST_F(JavaScriptHostTest, RunsScriptAndCallsGlobalFunctionsWithArgumentsInOrder) {
    ASSERT_TRUE(
        Start(L"function f(a, b) { external.Record(a, b); return a * 10 + b; }\n"
              L"external.Record('loaded', true, 1.5, null);"));
    // Loading runs the top-level statement, so Record has been called once before any Execute.
    auto loaded = external_->Named(L"Record");
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_EQ(loaded[0].args.size(), 4u);
    EXPECT_EQ(loaded[0].args[0].Text(), L"loaded");
    EXPECT_EQ(loaded[0].args[1].kind, Bool);
    EXPECT_EQ(loaded[0].args[2].kind, Empty);  // not a 32-bit integer
    EXPECT_EQ(loaded[0].args[3].kind, Empty);
    // Each argument that is not converted logs one line with its variant type number.
    EXPECT_EQ(Find(L"Unknown VariantType: 5").size(), 1u);
    EXPECT_EQ(Find(L"Unknown VariantType: 1").size(), 1u);

    const ScriptVariable args[] = {ScriptVariable(1), ScriptVariable(2)};
    ScriptVariable result;
    ASSERT_TRUE(host_->Execute(L"f", result, 2, args));
    ASSERT_EQ(result.kind, Int);
    EXPECT_EQ(result.intVal, 12);  // f(1, 2)
    auto record = external_->Named(L"Record").back();
    // Host Execute passes the arguments in order, so a = 1 and b = 2 inside f.
    EXPECT_EQ(record.args[0].intVal, 1);
    EXPECT_EQ(record.args[1].intVal, 2);
    EXPECT_EQ(Find(L"Executing CallScriptFcn 'f' = Succeeded").size(), 1u);
}

TEST_F(JavaScriptHostTest, MissingFunctionFails) {
    ASSERT_TRUE(Start(L"var x = 1;"));
    ScriptVariable result(L"stale");
    EXPECT_FALSE(host_->Execute(L"nothere", result, 0, nullptr));
    // A failed call resets the result to Empty instead of leaving "stale".
    EXPECT_EQ(result.kind, Empty);
    EXPECT_EQ(Find(L"Function nothere will throw an exception from Invoke0").size(), 1u);
    const ScriptVariable one[] = {ScriptVariable(1)};
    EXPECT_FALSE(host_->Execute(L"nothere", result, 1, one));
    // The log names Invoke0 for a call without arguments and InvokeN for a call with some.
    EXPECT_EQ(Find(L"Function nothere will throw an exception from InvokeN").size(), 1u);
    EXPECT_EQ(Find(L"Executing CallScriptFcn 'nothere' = Failed").size(), 2u);
    EXPECT_FALSE(host_->HasFunction(L"nothere"));
    // HasFunction is true for the plain variable x, so it reports any global name, not only
    // functions.
    EXPECT_TRUE(host_->HasFunction(L"x"));
}

TEST_F(JavaScriptHostTest, ExecuteCallsTheFunctionAsItIsDefinedAtTheTimeOfTheCall) {
    ASSERT_TRUE(Start(L"function f() { return 1; }\nthis.g = function () { return 5; };"));
    ScriptVariable result;
    ASSERT_TRUE(host_->Execute(L"f", result, 0, nullptr));
    EXPECT_EQ(result.intVal, 1);
    ASSERT_TRUE(host_->Execute(L"g", result, 0, nullptr));
    EXPECT_EQ(result.intVal, 5);
    // The second AddScript replaces f and deletes g in the same global scope. Execute looks names
    // up at each call, so the new f runs and g is gone.
    ASSERT_TRUE(host_->AddScript(L"function f() { return 2; }\ndelete this.g;"));
    ASSERT_TRUE(host_->Execute(L"f", result, 0, nullptr));
    EXPECT_EQ(result.intVal, 2);
    EXPECT_FALSE(host_->Execute(L"g", result, 0, nullptr));
    EXPECT_EQ(result.kind, Empty);
    EXPECT_EQ(Find(L"Function g will throw an exception from Invoke0").size(), 1u);
    EXPECT_FALSE(host_->HasFunction(L"g"));
}

TEST_F(JavaScriptHostTest, SyntaxErrorIsReportedWithPositionAndFailsTheParse) {
    EXPECT_FALSE(Start(L"var ok = 1;\nvar broken = (;\n"));
    // Lines and columns count from zero: the ';' is the fifteenth character of the script's second
    // line and is reported as Line:1 Column:14.
    auto errored = Find(L"Script errored at Line:1 Column:14. Description: Unexpected token ';'");
    ASSERT_EQ(errored.size(), 1u) << (Records().empty() ? L"" : Records().back().text);
    EXPECT_EQ(errored[0].level, 4u);
    auto parse = Find(L"Parsing script failed. Result: 80020101");
    ASSERT_EQ(parse.size(), 1u);
    // The script's error is also handed to external's OnScriptError, with the description and the
    // line.
    auto notified = external_->Named(L"OnScriptError");
    ASSERT_EQ(notified.size(), 1u);
    ASSERT_EQ(notified[0].args.size(), 2u);
    EXPECT_FALSE(notified[0].args[0].Text().empty());  // the description
    EXPECT_EQ(notified[0].args[1].kind, Empty);        // the line arrives as VT_UI4
}

TEST_F(JavaScriptHostTest, RuntimeErrorInScriptIsReported) {
    ASSERT_TRUE(Start(L"function g() { undefinedFunction(); }"));
    ScriptVariable result;
    EXPECT_FALSE(host_->Execute(L"g", result, 0, nullptr));
    // The failing call sits on the script's first line, reported as Line:0.
    EXPECT_EQ(Find(L"Script errored at Line:0 Column:").size(), 1u);
}

TEST_F(JavaScriptHostTest, ExternalBeforeSetExternalIsAnError) {
    // No SetExternal: reading `external` fails inside the script, which catches it.
    ASSERT_TRUE(
        host_->AddScript(L"var seen = 'none'; try { external.Record(1); seen = 'read'; } catch (e) { seen = 'error'; }"
                         L"function result() { return seen; }"));
    ScriptVariable result;
    ASSERT_TRUE(host_->Execute(L"result", result, 0, nullptr));
    EXPECT_EQ(result.Text(), L"error");
}

TEST_F(JavaScriptHostTest, NativeMembersAreCalledOnlyWhenUsed) {
    ASSERT_TRUE(
        Start(L"var p = external.Pop;\n"  // a property read: nothing yet
              L"var q = external.Pop;\n"
              L"function use() { return p + 0; }\n"    // first use of p
              L"function again() { return p + q; }\n"  // p cached, q first used
              L"function str() { return '' + external; }\n"
              L"function call() { return external.Pop(); }"));
    // Reading external.Pop gives a value that has not called the native member yet.
    EXPECT_EQ(external_->popCount, 0);
    ScriptVariable result;
    ASSERT_TRUE(host_->Execute(L"use", result, 0, nullptr));
    // The first use of p runs Pop once, giving 1.
    EXPECT_EQ(result.intVal, 1);
    ASSERT_TRUE(host_->Execute(L"again", result, 0, nullptr));
    // p keeps its 1, and the first use of q runs Pop again and gives 2, so the sum is 3.
    EXPECT_EQ(result.intVal, 1 + 2);
    EXPECT_EQ(external_->popCount, 2);
    ASSERT_TRUE(host_->Execute(L"str", result, 0, nullptr));  // printing asks nothing of the object
    // Converting external to a string gives the default "[object ...]" text without calling the
    // object.
    EXPECT_EQ(result.Text().rfind(L"[object ", 0), 0u) << Lodestar::Text::WideToUtf8(result.Text());
    EXPECT_EQ(external_->popCount, 2);
    ASSERT_TRUE(host_->Execute(L"call", result, 0, nullptr));
    // A direct call runs Pop a third time.
    EXPECT_EQ(result.intVal, 3);
    EXPECT_EQ(external_->Named(L"Pop").size(), 3u);
    // No toString or valueOf request ever reached Execute.
    EXPECT_TRUE(external_->Named(L"toString").empty());
    EXPECT_TRUE(external_->Named(L"valueOf").empty());
}

TEST_F(JavaScriptHostTest, FailedNativeCallIsAScriptException) {
    ASSERT_TRUE(
        Start(L"function t() { try { external.NoSuchMethod(1); return 'no'; } catch (e) { return 'caught'; } }"));
    ScriptVariable result;
    ASSERT_TRUE(host_->Execute(L"t", result, 0, nullptr));
    // A native false becomes an exception the script can catch, and the call is still recorded.
    EXPECT_EQ(result.Text(), L"caught");
    EXPECT_EQ(external_->Named(L"NoSuchMethod").size(), 1u);
}

TEST_F(JavaScriptHostTest, ACallRefusedForItsArgumentsSaysWhatTheMethodExpects) {
    ASSERT_TRUE(
        Start(L"function t(f) { try { f(); return 'no error'; } catch (e) { return e.message; } }\n"
              L"var calls = [function () { external.Typed(1); },\n"
              L"             function () { external.Typed(); },\n"
              L"             function () { external.Typed('s', 'x', external); },\n"
              L"             function () { external.Typed('s', 2, true); },\n"
              L"             function () { external.NoSuchMethod(1); }];\n"
              L"function check(i) { return t(calls[i]); }"));
    // Case by case: an Int where a String is required, no arguments at all, a String where the
    // optional Int goes, a valid call whose third argument may be of any kind, and an unknown
    // method, which gets the generic failure message with its HRESULT.
    const wchar_t* expected[] = {
        L"'Typed' expects (String, optional Int, any) but was given (Int)",
        L"'Typed' expects (String, optional Int, any) but was given ()",
        L"'Typed' expects (String, optional Int, any) but was given (String, String, Object)",
        L"no error",
        L"Call of 'NoSuchMethod' failed (0x80004005)",  // refused, but not for its arguments
    };
    for (int i = 0; i < 5; ++i) {
        ScriptVariable result;
        const ScriptVariable index[] = {ScriptVariable(i)};
        ASSERT_TRUE(host_->Execute(L"check", result, 1, index));
        EXPECT_EQ(result.Text(), expected[i]) << i;
    }
}

TEST_F(JavaScriptHostTest, ObjectsRoundTripAndScriptObjectsAreCallableFromNative) {
    ASSERT_TRUE(
        Start(L"var me = external.Self();\n"
              L"function same() { return me === external.Self(); }\n"
              L"external.Hold({ Add: function (a, b) { return a - b; } });"));
    // The object literal reaches native code as a scriptable object that native code can keep and
    // call later.
    ASSERT_NE(external_->held, nullptr);
    // Native arguments reach the script method last-first (Automation order is not undone).
    const ScriptVariable args[] = {ScriptVariable(10), ScriptVariable(3)};
    ScriptVariable result;
    ASSERT_TRUE(external_->held->Execute(L"Add", result, 2, args));
    // Add(a, b) returns a - b. With 10 and 3 arriving last-first, a = 3 and b = 10, which gives
    // -7.
    EXPECT_EQ(result.intVal, 3 - 10);

    // A native object handed back arrives as the very same object.
    ASSERT_TRUE(Start(L"external.Hold(external);"));
    // held is now external itself, which is why TearDown clears held before releasing external.
    EXPECT_EQ(external_->held.get(), external_.get());
}

TEST_F(JavaScriptHostTest, WithVerificationOnlySignedScriptsAreParsed) {
    // Non-ASCII text: the signature covers the UTF-8 bytes the script was installed as.
    const std::string script = "external.Record('gr\xC3\xBC\xC3\x9F');\n";
    const std::string signedScript = Lodestar::Testing::DemoSigned(script);
    // Changing one byte of the signed text leaves runnable JavaScript, so only the signature check
    // can refuse it.
    std::string tampered = signedScript;
    tampered[script.find("Record")] = 'r';  // still valid JavaScript, but not what was signed
    // Verification is switched on before any AddScript, and external is set directly here rather
    // than through Start.
    host_->SetVerifySignature(true);
    host_->SetExternal(external_);

    EXPECT_FALSE(host_->AddScript(Lodestar::Text::Utf8ToWide(tampered).c_str()));
    EXPECT_EQ(Find(L"Signature Verification failed").size(), 1u);
    // Text with no signature block fails earlier, when the signature information is read.
    EXPECT_FALSE(host_->AddScript(L"external.Record('unsigned');"));
    EXPECT_EQ(Find(L"Failed to parse the signature info buffer").size(), 1u);
    EXPECT_TRUE(external_->calls.empty());  // neither text reached the engine

    ASSERT_TRUE(host_->AddScript(Lodestar::Text::Utf8ToWide(signedScript).c_str()));
    const auto recorded = external_->Named(L"Record");
    ASSERT_EQ(recorded.size(), 1u);
    // The signed UTF-8 bytes reach the script as the decoded characters.
    EXPECT_EQ(recorded[0].args[0].Text(), L"gr\u00FC\u00DF");
}

TEST_F(JavaScriptHostTest, InternalAddScript) {
    // internal.AddScript reports a parse failure as false rather than throwing, but a non-string
    // argument throws and logs.
    ASSERT_TRUE(
        Start(L"function add(text) { return internal.AddScript(text); }\n"
              L"function addNumber() { try { internal.AddScript(5); return 'no'; } catch (e) { return 'threw'; } }"));
    const ScriptVariable valid[] = {ScriptVariable(L"function later() { return 42; }")};
    ScriptVariable result;
    ASSERT_TRUE(host_->Execute(L"add", result, 1, valid));
    EXPECT_EQ(result.kind, Bool);
    EXPECT_TRUE(result.boolVal);
    // Text added from inside the script defines later in the same global scope.
    ASSERT_TRUE(host_->Execute(L"later", result, 0, nullptr));
    EXPECT_EQ(result.intVal, 42);

    const ScriptVariable broken[] = {ScriptVariable(L"syntax error (")};
    ASSERT_TRUE(host_->Execute(L"add", result, 1, broken));
    EXPECT_EQ(result.kind, Bool);
    // A syntax error returns false instead of failing the call.
    EXPECT_FALSE(result.boolVal);

    ASSERT_TRUE(host_->Execute(L"addNumber", result, 0, nullptr));
    EXPECT_EQ(result.Text(), L"threw");
    EXPECT_EQ(Find(L"Invalid parameters").size(), 1u);
}

TEST_F(JavaScriptHostTest, Timers) {
    // Arguments go delay first, then an object with an OnTimeout method. t0 fires once, i0
    // repeats, sc clears its own finished timeout, bad repeats every 15 ms with no OnTimeout to
    // call, and clearing an unknown id is ignored.
    ASSERT_TRUE(Start(
        L"var fired = {once: 0, interval: 0, selfClear: 0};\n"
        L"var t0 = timer.setTimeout(0, { OnTimeout: function () { fired.once++; } });\n"
        L"var i0 = timer.setInterval(0, { OnTimeout: function () { fired.interval++; } });\n"
        L"var sc = timer.setTimeout(20, { OnTimeout: function () { fired.selfClear++; timer.clearInterval(sc); } });\n"
        L"var bad = timer.setInterval(15, { NotOnTimeout: function () {} });\n"
        L"timer.clearInterval(12345678);\n"
        L"function counts() { return fired.once + ',' + fired.interval + ',' + fired.selfClear; }\n"
        L"function stringDelay() { try { timer.setTimeout('10', {OnTimeout: function(){}}); return 'no'; } catch (e) { "
        L"return 'threw'; } }\n"
        L"function clearAll() { timer.clearInterval(i0); timer.clearInterval(bad); }"));
    // Nothing fires without pumping.
    ScriptVariable result;
    ASSERT_TRUE(host_->Execute(L"counts", result, 0, nullptr));
    EXPECT_EQ(result.Text(), L"0,0,0");
    Pump(300);
    ASSERT_TRUE(host_->Execute(L"counts", result, 0, nullptr));
    EXPECT_EQ(result.Text(), L"1,1,1");
    // The 0 ms interval fired once and is kept until cleared; the bad callback keeps firing.
    EXPECT_GE(Find(L"Error invoking entryPoint(OnTimeout) on dispatch object:").size(), 2u);
    // Left are i0 and bad; the finished timeouts t0 and sc are gone.
    EXPECT_EQ(host_->Timers()->TimerCount(), 2u);
    ASSERT_TRUE(host_->Execute(L"clearAll", result, 0, nullptr));
    EXPECT_EQ(host_->Timers()->TimerCount(), 0u);

    ASSERT_TRUE(host_->Execute(L"stringDelay", result, 0, nullptr));
    EXPECT_EQ(result.Text(), L"threw");
    // A string delay is refused by setTimeout's own check, which throws into the script.
    auto incorrect = Find(L"Incorrect parameters: 2");
    ASSERT_EQ(incorrect.size(), 1u);
    EXPECT_EQ(incorrect[0].function, "Zentra::Script::CTimerProvider::Handle_setTimeout");
}

TEST_F(JavaScriptHostTest, TimerIdentifiersStayInTheirRangeAndAreNeverHandedOutTwice) {
    // Thousands of pending timers: drawn identifiers collide often in 1..32767; none may replace another.
    ASSERT_TRUE(
        Start(L"var seen = {}, bad = 0, n = 3000;\n"
              L"for (var i = 0; i < n; i++) {\n"
              L"  var id = timer.setTimeout(600000, { OnTimeout: function () {} });\n"
              L"  if (id < 1 || id > 32767 || seen[id]) bad++;\n"
              L"  seen[id] = true;\n"
              L"}\n"
              L"function result() { return bad; }"));
    ScriptVariable result;
    ASSERT_TRUE(host_->Execute(L"result", result, 0, nullptr));
    EXPECT_EQ(result.kind, Int);
    EXPECT_EQ(result.intVal, 0);
    EXPECT_EQ(host_->Timers()->TimerCount(), 3000u);
}

TEST_F(JavaScriptHostTest, CloseReleasesScriptValuesHeldByNativeCode) {
    ASSERT_TRUE(Start(L"external.Hold({ Ping: function () { return 1; } });"));
    ASSERT_NE(external_->held, nullptr);
    // Close drops the script objects that native code still holds; the held object then fails its
    // calls.
    host_->Close();
    ScriptVariable result;
    EXPECT_FALSE(external_->held->Execute(L"Ping", result, 0, nullptr));  // fails cleanly after Close
    // A closed host runs nothing.
    EXPECT_FALSE(host_->Execute(L"anything", result, 0, nullptr));
}

// This fixture registers no engine, so the host finds no engine class to load.
class NoEngineTest : public Lodestar::Testing::LoggerTest {};

TEST_F(NoEngineTest, NeitherEngineClassAvailable) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        CJavaScriptHost host;
        // The host is destroyed inside this block, before COM is uninitialized.
        EXPECT_FALSE(host.AddScript(L"var x = 1;"));
    }
    CoUninitialize();
    // The first engine class tried is reported on its own, followed by the final line saying no
    // engine could be loaded, each at its own log level.
    auto first = Find(L"Unable to load Chakra engine ({1b7cd997-e5ff-4932-a7a6-2a9e636da385})");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].level, 3u);
    auto none = Find(L"Unable to load a javascript engine");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].level, 4u);
}

}  // namespace
