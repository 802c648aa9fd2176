/*
 * Exercises the script-facing plugin factory over a plugin registry. SetUp starts a multithreaded
 * COM apartment and fills the fixture's registry with the built-in plugins. Create looks names up
 * case-sensitively and builds a new object on each call; unknown names and bad arguments yield
 * results that are logged rather than thrown. CreateFromGuid goes through COM class registration
 * and accepts a plain class factory only when the caller passes a second, true argument.
 */
#include "engine/PluginFactory.h"

#include <memory>

#include "engine/BuiltInPlugins.h"
#include "platform/com/ComRuntime.h"
#include "plugins/variables/ScriptVariableQueue.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/FakeDispatch.h"

using namespace Zentra::Analytics;
using Zentra::Script::ScriptVariable;

namespace {

class PluginFactoryTest : public Lodestar::Testing::LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        // COM has to be initialised on this thread for CreateFromGuid's class lookups; TearDown
        // balances it with CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        RegisterBuiltInPlugins(*plugins_);
    }
    void TearDown() override {
        CoUninitialize();
        LoggerTest::TearDown();
    }
    std::shared_ptr<CPluginRegistry> plugins_ = std::make_shared<CPluginRegistry>();
    // Declared after plugins_, so it is built from the already constructed registry pointer; SetUp
    // fills that same registry afterwards, and the factory sees the additions through the shared
    // pointer.
    CPluginFactory factory_{plugins_};
};

TEST_F(PluginFactoryTest, CreateMakesANewPluginPerCallByExactName) {
    ScriptVariable first, second;
    const ScriptVariable queue[] = {ScriptVariable(L"queue")};
    ASSERT_TRUE(factory_.Execute(L"Create", first, 1, queue));
    ASSERT_TRUE(factory_.Execute(L"Create", second, 1, queue));
    ASSERT_EQ(first.kind, Zentra::Script::Object);
    ASSERT_NE(first.objectVal, nullptr);
    EXPECT_NE(first.objectVal, second.objectVal);
    ScriptVariable result;
    const ScriptVariable one[] = {ScriptVariable(1)};
    ASSERT_TRUE(first.objectVal->Execute(L"Push", result, 1, one));
    ASSERT_TRUE(second.objectVal->Execute(L"Size", result, 0, nullptr));
    // The value pushed on the first queue leaves the second at size 0, so each Create call made a
    // separate queue.
    EXPECT_EQ(result.intVal, 0);  // independent queues

    // Each of these names is put in the registry by RegisterBuiltInPlugins.
    for (const wchar_t* name : {L"system", L"logging", L"halyard", L"halyardClient", L"webcache", L"ga", L"ga4"}) {
        const ScriptVariable arg[] = {ScriptVariable(name)};
        ASSERT_TRUE(factory_.Execute(L"Create", result, 1, arg));
        EXPECT_NE(result.objectVal, nullptr) << name;
    }

    ASSERT_TRUE(factory_.Execute(L"GetVersion", result, 0, nullptr));
    EXPECT_EQ(result.Text(), L"2");
}

TEST_F(PluginFactoryTest, EachRegistryHasItsOwnNamesAndALaterAddReplaces) {
    auto other = std::make_shared<CPluginRegistry>();
    CPluginFactory otherFactory(other);
    // A new registry starts empty; the built-in names exist only in the fixture's own registry.
    EXPECT_EQ(otherFactory.Create(L"queue"), nullptr);  // the registration list fills only plugins_
    auto marker = std::make_shared<CPluginFactory>(nullptr);
    // The maker returns the same marker object on every call, so Create hands back that exact
    // pointer.
    other->Add(L"queue", [&] { return marker; });
    EXPECT_EQ(otherFactory.Create(L"queue"), marker);
    EXPECT_NE(factory_.Create(L"queue"), marker);
    // Adding a name again replaces its maker; the type form builds a new queue per call.
    other->Add<Zentra::Analytics::CScriptVariableQueue>(L"queue");  // replaced: a new object per call again
    EXPECT_NE(otherFactory.Create(L"queue"), marker);
}

TEST_F(PluginFactoryTest, UnknownNamesGiveAnObjectThatCannotBeUsed) {
    ScriptVariable result;
    const ScriptVariable upper[] = {ScriptVariable(L"Queue")};
    // An unknown or differently cased name still makes Execute succeed, returning an Object-kind
    // result holding null, and the miss is logged at level 2.
    EXPECT_TRUE(factory_.Execute(L"Create", result, 1, upper));
    EXPECT_EQ(result.kind, Zentra::Script::Object);
    EXPECT_EQ(result.objectVal, nullptr);
    const auto missing = Find(L"Unable to find plugin: Queue");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].level, 2u);

    const ScriptVariable number[] = {ScriptVariable(7)};
    // A non-string argument and a missing argument both make Execute fail, and each logs
    // "Incorrect parameters", hence two records.
    EXPECT_FALSE(factory_.Execute(L"Create", result, 1, number));
    EXPECT_FALSE(factory_.Execute(L"Create", result, 0, nullptr));
    EXPECT_EQ(Find(L"Incorrect parameters: ").size(), 2u);

    const ScriptVariable notGuid[] = {ScriptVariable(L"not-a-guid")};
    EXPECT_TRUE(factory_.Execute(L"CreateFromGuid", result, 1, notGuid));
    EXPECT_EQ(result.objectVal, nullptr);
    EXPECT_EQ(Find(L"Failed to extract CLSID from string: not-a-guid").size(), 1u);

    const ScriptVariable unregistered[] = {ScriptVariable(L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")};
    // A well-formed GUID with no class registered gets past parsing and fails at the class-object
    // lookup.
    EXPECT_TRUE(factory_.Execute(L"CreateFromGuid", result, 1, unregistered));
    EXPECT_EQ(Find(L"Failed to GetClassObject").size(), 1u);
}

// A plain class factory making FakeDispatch instances.
class FakeClassFactory : public IClassFactory {
public:
    // Holds a reference to the product, which must outlive the factory and every object it hands
    // out.
    explicit FakeClassFactory(Lodestar::Testing::FakeDispatch& product) : product_(product) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are only tracked and nothing is ever deleted, since the factory lives on the
    // test's stack; it starts at 1 for that owner.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }
    // Aggregation is refused; otherwise every instance is the one FakeDispatch, queried for the
    // requested interface.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer != nullptr) return E_INVALIDARG;
        return product_.QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    Lodestar::Testing::FakeDispatch& product_;
    ULONG refs_ = 1;
};

TEST_F(PluginFactoryTest, CreateFromGuidNeedsPermissionForAPlainClassFactory) {
    Lodestar::Testing::FakeDispatch component;
    component.Add(L"Sub", [](const std::vector<const VARIANT*>& args, VARIANT* result) {
        result->vt = VT_I4;
        result->lVal = args[1]->lVal - args[0]->lVal;  // Automation order: last parameter first
        return S_OK;
    });
    FakeClassFactory classFactory(component);
    const wchar_t* text = L"{6A1C7B3E-0D2F-4E58-9A61-B7C8D9E0F123}";
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(text, &clsid), S_OK);
    DWORD cookie = 0;
    // Registering in-process makes the class object findable by COM for this CLSID until it is
    // revoked.
    ASSERT_EQ(CoRegisterClassObject(clsid, &classFactory, CLSCTX_INPROC_SERVER, 0, &cookie), S_OK);

    ScriptVariable result;
    const ScriptVariable refused[] = {ScriptVariable(text)};
    // With one argument the plain class factory is refused: Execute still succeeds but yields null
    // and logs that the IDispatch object is NULL.
    EXPECT_TRUE(factory_.Execute(L"CreateFromGuid", result, 1, refused));
    EXPECT_EQ(result.objectVal, nullptr);
    EXPECT_EQ(Find(L"IDispatch object is NULL").size(), 1u);

    const ScriptVariable allowed[] = {ScriptVariable(text), ScriptVariable(true)};
    ASSERT_TRUE(factory_.Execute(L"CreateFromGuid", result, 2, allowed));
    ASSERT_NE(result.objectVal, nullptr);
    ScriptVariable difference;
    const ScriptVariable args[] = {ScriptVariable(10), ScriptVariable(3)};
    ASSERT_TRUE(result.objectVal->Execute(L"Sub", difference, 2, args));
    EXPECT_EQ(difference.intVal, 3 - 10);  // the caller's first argument arrives last
    ASSERT_EQ(component.calls.size(), 1u);
    EXPECT_EQ(component.calls[0].flags, DISPATCH_METHOD);
    // The dispatch object held by result is released before the class registration is revoked.
    result = ScriptVariable();
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace
