/*
 * Exercises the COM runtime's per-thread initialisation count, its in-process class table and its
 * fallback class-object resolver. Two local fakes stand in for COM objects: Factory is registered
 * in the class table and hands out Instance objects, each freed when its own count reaches zero.
 * The first two tests each run on a fresh std::thread so that thread's initialisation count starts
 * at zero. The resolver test uses the calling thread and balances its own CoInitializeEx and
 * CoUninitialize. Class-table calls are expected to fail with CO_E_NOTINITIALIZED until the thread
 * has initialised.
 */
#include "platform/com/ComRuntime.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/com/ComPtr.h"

namespace {

// {6A1B2C3D-0000-4000-8000-000000000001}
constexpr CLSID kTestClass{0x6A1B2C3D, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

// Heap object whose count starts at 0, so its creator must AddRef once before handing it out;
// Release deletes it when the count returns to 0.
struct Instance final : IUnknown {
    std::atomic<int> refs{0};
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // Only IUnknown is answered, so requesting any other interface through CoCreateInstance
        // fails with E_NOINTERFACE.
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        // The decremented value is kept in a local because the object may be deleted on the next
        // line, after which refs must not be read.
        int left = --refs;
        if (left == 0) delete this;
        return left;
    }
};

// Lives on the test's stack, so its count starts at 1 for that owner and Release only counts down
// and never deletes; the test reads refs to see the runtime take and drop its references.
struct Factory : IClassFactory {
    std::atomic<int> refs{1};
    int created = 0;
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Trace for IID_IUnknown: new Instance is at 0, AddRef gives 1, QueryInterface gives 2,
    // Release leaves 1, owned by the caller. For IID_IDispatch the query adds nothing, so Release
    // takes it to 0 and the instance is deleted before E_NOINTERFACE returns.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        ++created;
        auto* i = new Instance;
        i->AddRef();
        HRESULT hr = i->QueryInterface(iid, out);
        i->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

// Runs on its own thread so the count starts at zero and the mode chosen here cannot leak into
// other tests.
TEST(ComRuntime, InitialisationCountsPerThreadAsWindowsDoes) {
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        // A call asking for a different mode is refused and not counted, so the count read next is
        // 2, not 3.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 2u);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 0u);
        // Fully uninitialised: a new mode may be chosen.
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
        CoUninitialize();  // unbalanced extra call is harmless
        EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 0u);
    }).join();
    // Another thread starts from nothing.
    std::thread([] { EXPECT_EQ(Lodestar::Com::ComInitCountForThisThread(), 0u); }).join();
}

TEST(ComRuntime, ClassTableCreatesRegisteredClassesOnly) {
    std::thread([] {
        Lodestar::Com::ComPtr<IUnknown> obj;
        // The thread has not called CoInitializeEx yet, so the runtime refuses before it looks at
        // the class table.
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, obj.put_void()), CO_E_NOTINITIALIZED);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, obj.put_void()), REGDB_E_CLASSNOTREG);
        EXPECT_FALSE(obj);

        Factory factory;
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        // The initial 1 plus the reference the class table holds while the class is registered.
        EXPECT_EQ(factory.refs, 2);
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, obj.put_void()), S_OK);
        EXPECT_TRUE(obj);
        EXPECT_EQ(factory.created, 1);
        // The factory exists, but Instance answers only IUnknown, so the failure comes from the
        // object's QueryInterface.
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IDispatch, obj.put_void()), E_NOINTERFACE);

        Lodestar::Com::ComPtr<IClassFactory> cf;
        // CoGetClassObject hands back the registered factory itself, not a copy, which the pointer
        // comparison on the next line relies on.
        EXPECT_EQ(CoGetClassObject(kTestClass, CLSCTX_ALL, nullptr, IID_IClassFactory, cf.put_void()), S_OK);
        EXPECT_EQ(cf.get(), &factory);
        // Drops the reference CoGetClassObject added, so the count checked after revoking reflects
        // only the class table's hold.
        cf.reset();

        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
        // Revoking released the class table's reference, leaving only the stack owner's 1.
        EXPECT_EQ(factory.refs, 1);
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, obj.put_void()), REGDB_E_CLASSNOTREG);
        CoUninitialize();
    }).join();
}

TEST(ComRuntime, ResolverIsAskedForUnknownClasses) {
    // Static so the lambda can count calls without capturing anything.
    static int asked = 0;
    Lodestar::Com::SetClassObjectResolver([](REFCLSID clsid, REFIID, void** out) -> HRESULT {
        ++asked;
        *out = nullptr;
        // A distinct code for the test class lets the caller see that the resolver's own result is
        // returned unchanged.
        return clsid == kTestClass ? E_ACCESSDENIED : REGDB_E_CLASSNOTREG;
    });
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void* out = nullptr;
    EXPECT_EQ(CoGetClassObject(kTestClass, CLSCTX_ALL, nullptr, IID_IUnknown, &out), E_ACCESSDENIED);
    // The class is not in the table, so the runtime consulted the resolver exactly once.
    EXPECT_EQ(asked, 1);
    CoUninitialize();
    // Clears the process-wide resolver so later tests see unknown classes fail normally.
    Lodestar::Com::SetClassObjectResolver(nullptr);
}
