// The "wmi" plugin driven by real scripts in the JavaScript engine, over the real provider reading a
// fake machine tree. A recording locator class stands between the plugin and the provider so the
// tests see which namespaces and queries the plugin asked for.
#include "plugins/wmi/WMI_Scriptable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/scripting/JscEngine.h"
#include "platform/wmi/WbemObjects.h"
#include "script/JavaScriptHost.h"
#include "support/logging/LogLevel.h"
#include "tests/platform/wmi/FakeMachine.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/ScriptNote.h"

using namespace Zentra::Analytics;
using Lodestar::Com::ComPtr;
using Zentra::Script::ScriptVariable;

namespace {

// Supplies COM reference counting for the recording classes below. The count starts at zero, so an
// object lives only once something calls AddRef on it, and Release deletes it when the count falls
// back to zero. It answers only IUnknown and the one interface given as kIid.
template <class Interface, const IID& kIid>
class RefCounted : public Interface {
public:
    // A match hands out this same object cast to Interface and adds a reference for the caller.
    // Any other IID clears the out pointer and returns E_NOINTERFACE, so the caller never sees a
    // stale value.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == kIid) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The decremented value is kept in a local because after `delete this` the member can no
        // longer be read.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Virtual, so the `delete this` in Release also destroys the derived class's members, such as
    // the inner ComPtr.
    virtual ~RefCounted() = default;

private:
    // Atomic because the test runs COM in the multithreaded apartment, where references may be
    // added and dropped from other threads.
    std::atomic<ULONG> refs_{0};
};

// What the plugin asked of the instrumentation.
struct Calls {
    // Each ConnectServer namespace is recorded in call order, including connections that then
    // fail.
    std::vector<std::wstring> namespaces;
    std::vector<std::wstring> queries;
    // Kept parallel to `queries`: entry i holds the flags of query i.
    std::vector<LONG> queryFlags;
};

// Wraps a real services object so that every query made over a recorded connection is also written
// to Calls.
class RecordingServices final : public RefCounted<IWbemServices, IID_IWbemServices> {
public:
    RecordingServices(ComPtr<IWbemServices> inner, Calls& calls) : inner_(std::move(inner)), calls_(calls) {}
    HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* context,
                      IEnumWbemClassObject** enumerator) override {
        // A null query is recorded as an empty string, so `queries` and `queryFlags` keep the same
        // length.
        calls_.queries.emplace_back(query ? query : L"");
        calls_.queryFlags.push_back(flags);
        // Passed through unchanged, so the enumerator and the HRESULT are the real provider's.
        return inner_->ExecQuery(language, query, flags, context, enumerator);
    }

private:
    ComPtr<IWbemServices> inner_;
    // Refers to the fixture's record, so every locator and services object made during a test
    // writes into the same lists.
    Calls& calls_;
};

class RecordingLocator final : public RefCounted<IWbemLocator, IID_IWbemLocator> {
public:
    RecordingLocator(ComPtr<IWbemLocator> inner, Calls& calls) : inner_(std::move(inner)), calls_(calls) {}
    HRESULT ConnectServer(const BSTR ns, const BSTR user, const BSTR password, const BSTR locale, LONG flags,
                          const BSTR authority, IWbemContext* context, IWbemServices** services) override {
        // Recorded before the connect attempt, so a failing namespace is still listed. The second
        // test relies on this when it expects `Root\Default` twice.
        calls_.namespaces.emplace_back(ns ? ns : L"");
        ComPtr<IWbemServices> real;
        const HRESULT hr = inner_->ConnectServer(ns, user, password, locale, flags, authority, context, real.put());
        // On failure `*services` is left untouched and only the provider's HRESULT goes back.
        if (FAILED(hr)) return hr;
        // The real connection is wrapped before it is handed out, so the plugin's ExecQuery calls
        // are recorded too. Detach gives this one reference to the caller.
        ComPtr<IWbemServices> recording(new RecordingServices(real, calls_));
        *services = recording.Detach();
        return hr;
    }

private:
    ComPtr<IWbemLocator> inner_;
    Calls& calls_;
};

// Registered with COM under CLSID_WbemLocator. Requests for that class in this process then get a
// RecordingLocator over the provider, which reads the fake machine's roots.
class RecordingLocatorFactory final : public RefCounted<IClassFactory, IID_IClassFactory> {
public:
    RecordingLocatorFactory(Lodestar::Wmi::SystemRoots roots, Calls& calls) : roots_(std::move(roots)), calls_(calls) {}
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override {
        ComPtr<IWbemLocator> real;
        // Each CreateInstance builds a fresh provider locator, so no connection state is shared
        // between instances.
        const HRESULT hr = Lodestar::Wmi::CreateWbemLocator(roots_, IID_IWbemLocator, real.put_void());
        if (FAILED(hr)) return hr;
        ComPtr<IWbemLocator> recording(new RecordingLocator(real, calls_));
        // QueryInterface decides the returned interface. For an unsupported iid it gives
        // E_NOINTERFACE, and the wrapper is released when `recording` goes out of scope.
        return recording->QueryInterface(iid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    Lodestar::Wmi::SystemRoots roots_;
    Calls& calls_;
};

// The script's "external": "Wmi" gives a new plugin (as the plugin factory would), "Note(x)"
// records what the script saw as text ("(empty)" for an Empty value).
class External : public Zentra::Script::IScriptableObject {
public:
    // Any name other than these two, or a Note call without exactly one argument, returns false
    // and leaves `result` untouched.
    bool Execute(const wchar_t* name, ScriptVariable& result, std::uint32_t argc, const ScriptVariable* argv) override {
        const std::wstring n = name ? name : L"";
        if (n == L"Wmi") {
            // A new plugin is made on every read of `external.Wmi`, so separate reads share no
            // state.
            result = ScriptVariable(std::make_shared<CWbemLocator_Scriptable>());
            return true;
        }
        if (n == L"Note" && argc == 1) {
            notes.push_back(Lodestar::Testing::NoteOf(argv[0]));
            return true;
        }
        return false;
    }
    // Cleared by Run before each script, so a Run call returns only its own script's notes.
    std::vector<std::wstring> notes;
};

class WmiPluginTest : public Lodestar::Testing::LoggerTest {
protected:
    // COM is initialized before the engine and host exist. The host gets `external_` so scripts
    // can reach `external`.
    void SetUp() override {
        LoggerTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        engine_ = std::make_unique<Lodestar::Scripting::ScriptEngineRegistration>();
        host_ = std::make_unique<Zentra::Script::CJavaScriptHost>();
        host_->SetExternal(external_);
    }
    // Teardown runs in reverse order. The host is closed before the engine goes, and the locator
    // class is revoked before CoUninitialize ends the apartment it was registered in.
    void TearDown() override {
        host_->Close();
        host_.reset();
        engine_.reset();
        UnregisterLocator();
        CoUninitialize();
        LoggerTest::TearDown();
    }

    // Not called from SetUp, so a test can first run without the class; the third test needs that.
    // COM keeps its own reference to the registered factory, so the local ComPtr may go out of
    // scope.
    void RegisterLocator() {
        ComPtr<IClassFactory> factory(new RecordingLocatorFactory(machine_.Roots(), calls_));
        ASSERT_EQ(
            CoRegisterClassObject(CLSID_WbemLocator, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
            S_OK);
    }
    // A cookie of zero means nothing is registered, so calling this without RegisterLocator, or
    // calling it twice, revokes nothing.
    void UnregisterLocator() {
        if (cookie_ != 0) CoRevokeClassObject(cookie_);
        cookie_ = 0;
    }

    // Runs `script`; the notes it made.
    std::vector<std::wstring> Run(const std::wstring& script) {
        // The same host serves every Run in a test, so script globals such as `wmi` carry over to
        // later scripts.
        external_->notes.clear();
        EXPECT_TRUE(host_->AddScript(script.c_str()));
        return external_->notes;
    }

    // Counts records from the `WMI_Scriptable` file that match the level, the function and the
    // exact text.
    std::size_t Logged(std::uint32_t level, std::string_view function, std::wstring_view text) {
        std::size_t n = 0;
        for (const auto& r : Records())
            if (r.level == level && r.file == "WMI_Scriptable" && r.function == function && r.text == text) ++n;
        return n;
    }

    Lodestar::Testing::FakeMachine machine_;
    Calls calls_;
    DWORD cookie_ = 0;
    std::shared_ptr<External> external_ = std::make_shared<External>();
    std::unique_ptr<Lodestar::Scripting::ScriptEngineRegistration> engine_;
    std::unique_ptr<Zentra::Script::CJavaScriptHost> host_;
};

using Notes = std::vector<std::wstring>;

// Traces how values cross into script. String values note as quoted text; `TotalVisibleMemorySize`
// (uint64) comes back as the string '8000000', while OSType (uint16) is the number 36. The null
// InstallDate becomes Empty and logs its variant type. Past the last object, next keeps giving
// Empty. queryAll with only a class name connects to `\\.\Root\CIMV2`, the same namespace as the
// explicit call, and builds `SELECT * FROM <class>`.
TEST_F(WmiPluginTest, QueryAllWalksTheClassAndReadsTypedValues) {
    RegisterLocator();
    const auto notes =
        Run(LR"(
        var wmi = external.Wmi;
        external.Note(wmi.GetName());
        external.Note(wmi.GetVersion());
        var e = wmi.queryAll('Win32_OperatingSystem');
        var os = e.next();
        external.Note(os.get('Caption'));
        external.Note(os.get('TotalVisibleMemorySize'));  // uint64: a string
        external.Note(os.get('OSType'));                  // uint16: a number
        external.Note(os.get('Primary'));
        external.Note(os.get('InstallDate'));             // null
        external.Note(e.next());                          // the end, and again
        external.Note(e.next());
        var n = 0, p, processes = wmi.queryAll('\\\\.\\Root\\CIMV2', 'Win32_Process');
        while ((p = processes.next())) n++;
        external.Note(n);
    )");
    EXPECT_EQ(notes, (Notes{L"'wmi'", L"'2'", L"'Fake Linux 12 (test)'", L"'8000000'", L"36", L"true", L"(empty)",
                            L"(empty)", L"(empty)", L"2"}));
    EXPECT_EQ(calls_.namespaces, (Notes{L"\\\\.\\Root\\CIMV2", L"\\\\.\\Root\\CIMV2"}));
    EXPECT_EQ(calls_.queries, (Notes{L"SELECT * FROM Win32_OperatingSystem", L"SELECT * FROM Win32_Process"}));
    // Both queries went out with the same flags.
    EXPECT_EQ(calls_.queryFlags, (std::vector<LONG>{0x30, 0x30}));
    EXPECT_EQ(Find(L"Unknown VariantType: 1").size(), 1u);  // the null, as script values have no null
}

// Namespace case does not matter (`root\cimv2` works). The failing `Root\Default` gives Empty from
// both connectServer and queryAll, and each logs once, hence the count of 2. The three-argument
// queryAll adds no namespace entry, so it never connects. Bad or empty queries give Empty without
// throwing, while the WHERE query finds the process with id 4242.
TEST_F(WmiPluginTest, ConnectionsThatFailGiveEmptyWithoutFailingTheCall) {
    RegisterLocator();
    const auto notes =
        Run(LR"(
        var wmi = external.Wmi;
        external.Note(wmi.queryAll('root\\cimv2', 'Win32_BIOS').next().get('Name'));
        external.Note(wmi.connectServer('Root\\Default'));
        external.Note(wmi.queryAll('Root\\Default', 'Win32_BIOS'));
        external.Note(wmi.queryAll('Root\\CIMV2', 'Win32_BIOS', 'extra'));  // more than two: nothing done
        var services = wmi.connectServer('ROOT\\CIMV2');
        external.Note(services);
        external.Note(services.execQuery('SELECT * FROM'));
        external.Note(services.execQuery('SELECT * FROM Win32_Service'));
        external.Note(services.execQuery('SELECT Name FROM Win32_Process WHERE ProcessId = 4242').next().get('Name'));
    )");
    EXPECT_EQ(notes, (Notes{L"'1.2.3'", L"(empty)", L"(empty)", L"(empty)", L"object", L"(empty)", L"(empty)",
                            L"'fake tool'"}));
    EXPECT_EQ(calls_.namespaces, (Notes{L"root\\cimv2", L"Root\\Default", L"Root\\Default", L"ROOT\\CIMV2"}));
    EXPECT_EQ(
        Logged(ETWLogging::kLevelError, "Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_ConnectServer",
               L"Failed to connect to the WMI server using 'Root\\Default' - 0x8004100E"),
        2u);
}

// After the first script fails to create the locator, the second script reuses its `wmi` and
// connects once the class is registered. So the failure is not kept by the plugin.
TEST_F(WmiPluginTest, WithoutTheLocatorClassConnectServerGivesEmptyAndTriesAgainLater) {
    const auto before = Run(L"var wmi = external.Wmi; external.Note(wmi.connectServer('Root\\\\CIMV2'));");
    EXPECT_EQ(before, (Notes{L"(empty)"}));
    EXPECT_EQ(
        Logged(ETWLogging::kLevelError, "Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_ConnectServer",
               L"Unable to load the WMI locator - 0x80040154"),
        1u);
    RegisterLocator();
    EXPECT_EQ(Run(L"external.Note(wmi.connectServer('Root\\\\CIMV2'));"), (Notes{L"object"}));
}

// The uint8 property cannot be held as a script value, so it gives Empty and logs variant type 17.
// An unknown name gives Empty and logs at information level, while property names match regardless
// of case.
TEST_F(WmiPluginTest, GetGivesEmptyForWhatScriptValuesCannotHoldAndForUnknownNames) {
    RegisterLocator();
    const auto notes =
        Run(LR"(
        var bios = external.Wmi.queryAll('Win32_BIOS').next();
        external.Note(bios.get('SystemBiosMajorVersion'));   // uint8
        external.Note(bios.get('Nope'));
        external.Note(bios.get('smbiospresent'));            // names are not case-sensitive here
    )");
    EXPECT_EQ(notes, (Notes{L"(empty)", L"(empty)", L"true"}));
    EXPECT_EQ(Find(L"Unknown VariantType: 17").size(), 1u);
    EXPECT_EQ(
        Logged(ETWLogging::kLevelInformation, "Zentra::Analytics::CWbemClassObject_Scriptable::HandleJScriptFunc_Get",
               L"No such property: 'Nope' (0x80041002)"),
        1u);
}

// Reset succeeds on a fresh enumerator. After one next it gives Empty and logs an error, and the
// following next still yields an object, so the failed reset does not end the enumeration.
TEST_F(WmiPluginTest, ResetSucceedsUntilObjectsWereRead) {
    RegisterLocator();
    const auto notes =
        Run(LR"(
        var e = external.Wmi.queryAll('Win32_Process');
        external.Note(e.reset());
        e.next();
        external.Note(e.reset());
        external.Note(e.next());
    )");
    EXPECT_EQ(notes, (Notes{L"true", L"(empty)", L"object"}));
    EXPECT_EQ(
        Logged(ETWLogging::kLevelError, "Zentra::Analytics::CEnumWbemClassObject_Scriptable::HandleJScriptFunc_Reset",
               L"Iterator Reset Failed"),
        1u);
}

// Method names are case-sensitive: each capitalized form throws. Missing or wrongly typed
// arguments throw too. In every listed case, the number in the logged message equals the count of
// arguments passed, e.g. `queryAll('Root\\CIMV2', true)` logs 2.
TEST_F(WmiPluginTest, WrongNamesAndArgumentsFailTheCall) {
    RegisterLocator();
    const auto notes =
        Run(LR"(
        var wmi = external.Wmi, services = wmi.connectServer('Root\\CIMV2');
        var e = services.execQuery('SELECT * FROM Win32_BIOS'), bios = e.next();
        var calls = [
            function () { return services.ExecQuery('SELECT * FROM Win32_BIOS'); },
            function () { return wmi.ConnectServer('Root\\CIMV2'); },
            function () { return wmi.QueryAll('Win32_BIOS'); },
            function () { return e.Next(); },
            function () { return bios.Get('Name'); },
            function () { return wmi.connectServer(); },
            function () { return wmi.connectServer(5); },
            function () { return wmi.queryAll(); },
            function () { return wmi.queryAll(5); },
            function () { return wmi.queryAll('Root\\CIMV2', true); },
            function () { return services.execQuery(); },
            function () { return bios.get(); },
            function () { return bios.get(7); },
        ];
        for (var i = 0; i < calls.length; i++) {
            try { calls[i](); external.Note('returned'); } catch (x) { external.Note('threw'); }
        }
    )");
    EXPECT_EQ(notes, Notes(13, L"'threw'"));
    const struct {
        const char* function;
        const wchar_t* text;
        std::size_t count;
    } diagnostics[] = {
        {"Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_ConnectServer", L"Incorrect parameters: 0", 1},
        {"Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_ConnectServer", L"Incorrect parameters: 1", 1},
        {"Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_QueryAll", L"Incorrect parameters: 0", 1},
        {"Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_QueryAll", L"Incorrect parameters: 1", 1},
        {"Zentra::Analytics::CWbemLocator_Scriptable::HandleJScriptFunc_QueryAll", L"Incorrect parameters: 2", 1},
        {"Zentra::Analytics::CWbemServices_Scriptable::HandleJScriptFunc_ExecQuery", L"Incorrect parameters: 0", 1},
        {"Zentra::Analytics::CWbemClassObject_Scriptable::HandleJScriptFunc_Get", L"Incorrect parameters: 0", 1},
        {"Zentra::Analytics::CWbemClassObject_Scriptable::HandleJScriptFunc_Get", L"Incorrect parameters: 1", 1},
    };
    // Streaming the function name shows which table entry failed.
    for (const auto& d : diagnostics)
        EXPECT_EQ(Logged(ETWLogging::kLevelError, d.function, d.text), d.count) << d.function;
}

// The wrappers are built directly around null interfaces. execQuery still reports success with an
// Empty result, while reset, next and get fail the call. The logged texts must match the plugin's
// wording exactly.
TEST_F(WmiPluginTest, WrappersWithoutAnInterfaceReportTheirState) {
    ScriptVariable result;
    const ScriptVariable query(L"SELECT * FROM Win32_BIOS");
    EXPECT_TRUE(CWbemServices_Scriptable(nullptr).Execute(L"execQuery", result, 1, &query));
    EXPECT_EQ(result.kind, Zentra::Script::Empty);
    EXPECT_FALSE(CEnumWbemClassObject_Scriptable(nullptr).Execute(L"reset", result, 0, nullptr));
    EXPECT_FALSE(CEnumWbemClassObject_Scriptable(nullptr).Execute(L"next", result, 0, nullptr));
    const ScriptVariable name(L"Name");
    EXPECT_FALSE(CWbemClassObject_Scriptable(nullptr).Execute(L"get", result, 1, &name));
    EXPECT_EQ(Find(L"Invalid State: Serice object is [null]").size(), 1u);
    EXPECT_EQ(Find(L"Invalid State: Enum object is [null]").size(), 2u);
    EXPECT_EQ(Find(L"Invalid State: Class object is [null]").size(), 1u);
}

// Calls the wrappers from C++ to read Returned. It holds 1 after a next that produced an object
// and 0 after the next that found none, so it reflects only the latest call.
TEST_F(WmiPluginTest, TheEnumeratorKeepsTheCountOfItsLastNext) {
    RegisterLocator();
    ScriptVariable services;
    CWbemLocator_Scriptable locator;
    const ScriptVariable ns(L"Root\\CIMV2");
    ASSERT_TRUE(locator.Execute(L"connectServer", services, 1, &ns));
    ScriptVariable enumerator;
    const ScriptVariable query(L"SELECT * FROM Win32_BaseBoard");
    ASSERT_TRUE(services.objectVal->Execute(L"execQuery", enumerator, 1, &query));
    // The cast checks that execQuery hands back the enumerator wrapper type, which Returned needs.
    auto* e = dynamic_cast<CEnumWbemClassObject_Scriptable*>(enumerator.objectVal.get());
    ASSERT_NE(e, nullptr);
    ScriptVariable result;
    ASSERT_TRUE(e->Execute(L"next", result, 0, nullptr));
    EXPECT_EQ(result.kind, Zentra::Script::Object);
    EXPECT_EQ(e->Returned(), 1u);
    ASSERT_TRUE(e->Execute(L"next", result, 0, nullptr));
    EXPECT_EQ(e->Returned(), 0u);
}

}  // namespace
