// Classes registered on disk are found by CoCreateInstance through the registry.
#include <dlfcn.h>

#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "platform/registry/ComClassResolver.h"
#include "tests/platform/registry/RegistryFixture.h"

using namespace Lodestar::Testing;

namespace {

// {0B1E55ED-0000-4000-8000-0000000000C1}, served by the test server library.
constexpr CLSID kServedClass{0x0B1E55ED, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xC1}};
// Differs from kServedClass only in its last byte, and the test server does not serve it.
constexpr CLSID kOtherClass{0x0B1E55ED, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xC2}};

class ComClassResolverTest : public RegistryTest {
protected:
    // The resolver is installed before COM starts. TearDown undoes these steps in reverse order,
    // then lets the base class close the hives.
    void SetUp() override {
        Lodestar::Registry::InstallComClassResolver();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        Lodestar::Com::SetClassObjectResolver(nullptr);
        RegistryTest::TearDown();
    }
    // Writes the server path as the default value of CLSID\{clsid}\InprocServer32 under
    // HKEY_CLASSES_ROOT; calling it again for the same class replaces the path.
    void Register(REFCLSID clsid, const std::wstring& server, DWORD type = REG_SZ) {
        Key key;
        const std::wstring path = L"CLSID\\" + Lodestar::Com::FormatGuid(clsid) + L"\\InprocServer32";
        ASSERT_EQ(Create(HKEY_CLASSES_ROOT, path.c_str(), key), ERROR_SUCCESS);
        ASSERT_EQ(SetRaw(key, nullptr, type, Sz(server)), ERROR_SUCCESS);
    }
};

TEST_F(ComClassResolverTest, CreatesInstancesOfAClassRegisteredOnDisk) {
    Lodestar::Com::ComPtr<IUnknown> object;
    // Nothing is registered yet, so the class is unknown.
    EXPECT_EQ(CoCreateInstance(kServedClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
              REGDB_E_CLASSNOTREG);

    // A REG_EXPAND_SZ value is accepted as well as REG_SZ.
    Register(kServedClass, Lodestar::Text::Utf8ToWide(REGISTRY_TEST_COM_SERVER), REG_EXPAND_SZ);
    ASSERT_EQ(CoCreateInstance(kServedClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()), S_OK);
    ASSERT_TRUE(object);
    // RTLD_NOLOAD returns a handle only to a library that is already loaded, which shows the
    // resolver loaded it. The dlclose below drops only the reference this call added.
    void* library = dlopen(REGISTRY_TEST_COM_SERVER, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);  // loaded by the resolver
    auto live = reinterpret_cast<int (*)()>(dlsym(library, "LiveInstances"));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live(), 1);
    // Releasing the only reference brings the server's live count back to 0.
    object = nullptr;
    EXPECT_EQ(live(), 0);
    dlclose(library);

    // The server answers only for its own class; a registration naming a missing library fails.
    Register(kOtherClass, Lodestar::Text::Utf8ToWide(REGISTRY_TEST_COM_SERVER));
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
              CLASS_E_CLASSNOTAVAILABLE);
    // A path to a library that does not exist makes creation fail with CO_E_DLLNOTFOUND.
    Register(kOtherClass, L"\\nonexistent\\server.so");
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
              CO_E_DLLNOTFOUND);
}

}  // namespace
