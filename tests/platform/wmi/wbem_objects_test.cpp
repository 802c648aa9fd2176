// The COM face of the local instrumentation service: the locator class, namespaces and
// credentials, query errors, forward-only enumeration, class objects and VARIANT typing.
#include "platform/wmi/WbemObjects.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/com/ProxyBlanket.h"
#include "platform/wmi/CimClass.h"
#include "platform/wmi/Win32Classes.h"
#include "tests/platform/wmi/FakeMachine.h"
#include "tests/platform/wmi/WbemTestSupport.h"

using namespace Lodestar::Testing;
using Lodestar::Com::BStr;
using Lodestar::Com::ComPtr;
using Lodestar::Com::Variant;

namespace {

class WbemObjectsTest : public ::testing::Test {
protected:
    // COM is initialized in multithreaded mode before each test and uninitialized after it.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }

    // Runs a WQL query with the given flags. A failed call is recorded but not fatal, and the
    // enumerator is returned as it stands.
    ComPtr<IEnumWbemClassObject> Exec(IWbemServices* services, const wchar_t* wql, LONG flags) {
        BStr language(L"WQL");
        BStr query(wql);
        ComPtr<IEnumWbemClassObject> enumerator;
        EXPECT_EQ(services->ExecQuery(language.get(), query.get(), flags, nullptr, enumerator.put()), S_OK);
        return enumerator;
    }

    // Its Roots() are handed to the locator or ConnectLocal so that queries read the fake tree.
    // That tree reports "fakehost" as CSName.
    FakeMachine machine_;
};

TEST_F(WbemObjectsTest, ConnectServerAcceptsOnlyTheLocalCimV2Namespace) {
    ComPtr<IWbemLocator> locator;
    ASSERT_EQ(Lodestar::Wmi::CreateWbemLocator(machine_.Roots(), IID_IWbemLocator, locator.put_void()), S_OK);
    // Accepted forms are an optional local server prefix in either slash style ("." , localhost,
    // or the fake machine's own host name in any case), then root\cimv2 in any case. Rejected
    // forms are another host, other or deeper namespaces, a bare server, an empty string and a
    // null BSTR.
    const struct {
        const wchar_t* ns;  // null: no namespace at all
        HRESULT hr;
    } cases[] = {
        {L"\\\\.\\Root\\CIMV2", S_OK},
        {L"Root\\CIMV2", S_OK},
        {L"root\\cimv2", S_OK},
        {L"//./root/cimv2", S_OK},
        {L"\\\\LOCALHOST\\ROOT\\CIMV2", S_OK},
        {L"\\\\FakeHost\\root\\cimv2", S_OK},
        {L"\\\\otherhost\\root\\cimv2", WBEM_E_INVALID_NAMESPACE},
        {L"Root\\Default", WBEM_E_INVALID_NAMESPACE},
        {L"Root", WBEM_E_INVALID_NAMESPACE},
        {L"Root\\CIMV2\\Sub", WBEM_E_INVALID_NAMESPACE},
        {L"\\\\.", WBEM_E_INVALID_NAMESPACE},
        {L"", WBEM_E_INVALID_NAMESPACE},
        {nullptr, WBEM_E_INVALID_NAMESPACE},
    };
    for (const auto& c : cases) {
        BStr ns;
        // A default BStr stays null, so the null case passes no BSTR while the empty case passes
        // an empty one.
        if (c.ns) ns = BStr(c.ns);
        ComPtr<IWbemServices> services;
        // The failure message prints the namespace's length to tell the cases apart.
        EXPECT_EQ(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put()),
                  c.hr)
            << (c.ns ? std::wstring_view(c.ns).size() : 0);
        // The out pointer is filled exactly when the call succeeds.
        EXPECT_EQ(static_cast<bool>(services), c.hr == S_OK);
    }
    BStr ns(L"Root\\CIMV2");
    BStr user(L"admin");
    BStr empty(L"");
    ComPtr<IWbemServices> services;
    // A user name is refused for a local connection, while an empty user and password count as
    // none. A null out pointer is an invalid parameter.
    EXPECT_EQ(locator->ConnectServer(ns.get(), user.get(), nullptr, nullptr, 0, nullptr, nullptr, services.put()),
              WBEM_E_LOCAL_CREDENTIALS);
    EXPECT_EQ(locator->ConnectServer(ns.get(), empty.get(), empty.get(), nullptr, 0, nullptr, nullptr, services.put()),
              S_OK);
    EXPECT_EQ(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              WBEM_E_INVALID_PARAMETER);
}

TEST_F(WbemObjectsTest, TheLocatorClassIsCreatableWhileRegisteredAndTheLatestRegistrationWins) {
    ComPtr<IWbemLocator> locator;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.put_void()),
              REGDB_E_CLASSNOTREG);
    {
        Lodestar::Wmi::WbemLocatorRegistration real;
        // Two registrations live at once, the default one and then the fake machine's. The later
        // one wins, which the fakehost CSName below confirms.
        Lodestar::Wmi::WbemLocatorRegistration fake(machine_.Roots());
        ASSERT_TRUE(real.Registered() && fake.Registered());
        ASSERT_EQ(
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.put_void()),
            S_OK);
        ComPtr<IUnknown> aggregated;
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(
            CoGetClassObject(CLSID_WbemLocator, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
            S_OK);
        // A non-null outer unknown asks for aggregation, and the class factory refuses it.
        EXPECT_EQ(factory->CreateInstance(locator.get(), IID_IUnknown, aggregated.put_void()), CLASS_E_NOAGGREGATION);
    }
    BStr ns(L"\\\\.\\Root\\CIMV2");
    ComPtr<IWbemServices> services;
    // The registrations ended with their scope, but the locator created while they lived still
    // connects.
    ASSERT_EQ(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put()), S_OK);
    EXPECT_EQ(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              S_OK);
    // A null proxy is rejected. So is authentication level 7, which lies past the defined
    // RPC_C_AUTHN_LEVEL values, the highest being 6.
    EXPECT_EQ(CoSetProxyBlanket(nullptr, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              E_INVALIDARG);
    EXPECT_EQ(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, 7,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              E_INVALIDARG);
    // The locator made from the fake registration reads the fake tree, and outlives the registration.
    const auto rows = Rows(services.get(), L"SELECT CSName FROM Win32_OperatingSystem");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Show(rows[0].get(), L"CSName"), L"BSTR:fakehost");
    // Once the last locator is released, creation fails again, so both registrations were undone.
    locator.reset();
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.put_void()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(WbemObjectsTest, ExecQueryChecksItsArguments) {
    auto services = ConnectLocal(machine_.Roots());
    BStr wql(L"WQL");
    BStr lower(L"wql");
    BStr sql(L"SQL");
    BStr query(L"SELECT * FROM Win32_BIOS");
    ComPtr<IEnumWbemClassObject> e;
    // Only WQL is accepted as the language, in any case. A null language is an invalid query type,
    // while a null query or out pointer is an invalid parameter. None of these failures leaves an
    // enumerator in e.
    EXPECT_EQ(services->ExecQuery(sql.get(), query.get(), 0, nullptr, e.put()), WBEM_E_INVALID_QUERY_TYPE);
    EXPECT_EQ(services->ExecQuery(nullptr, query.get(), 0, nullptr, e.put()), WBEM_E_INVALID_QUERY_TYPE);
    EXPECT_EQ(services->ExecQuery(wql.get(), nullptr, 0, nullptr, e.put()), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(services->ExecQuery(wql.get(), query.get(), 0, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
    EXPECT_FALSE(e);
    EXPECT_EQ(services->ExecQuery(lower.get(), query.get(), 0, nullptr, e.put()), S_OK);
    EXPECT_TRUE(e);
}

TEST_F(WbemObjectsTest, ForwardOnlyEnumeratorsCannotRewindOnceRead) {
    auto services = ConnectLocal(machine_.Roots());
    // The fake machine lists two processes, and the counts below rely on that.
    auto e =
        Exec(services.get(), L"SELECT * FROM Win32_Process", WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY);
    EXPECT_EQ(e->Reset(), S_OK);  // nothing read yet
    IWbemClassObject* objects[4] = {};
    // Starting at 99 shows that Next overwrites the count.
    ULONG returned = 99;
    EXPECT_EQ(e->Next(WBEM_INFINITE, 1, objects, &returned), WBEM_S_NO_ERROR);
    ASSERT_EQ(returned, 1u);
    // Attach takes over the reference Next handed out, without adding another.
    ComPtr<IWbemClassObject> first = ComPtr<IWbemClassObject>::Attach(objects[0]);
    EXPECT_EQ(e->Reset(), WBEM_E_INVALID_OPERATION);
    EXPECT_EQ(e->Next(0, 4, objects, &returned), WBEM_S_FALSE);  // one left of two
    ASSERT_EQ(returned, 1u);
    // The second object was never wrapped, so its reference is released by hand.
    objects[0]->Release();
    for (int i = 0; i < 2; ++i) {  // at the end, again and again
        EXPECT_EQ(e->Next(WBEM_INFINITE, 1, objects, &returned), WBEM_S_FALSE);
        EXPECT_EQ(returned, 0u);
    }
    // A negative timeout other than WBEM_INFINITE is rejected, as are a null array and a null
    // count pointer.
    EXPECT_EQ(e->Next(-5, 1, objects, &returned), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(e->Next(WBEM_INFINITE, 1, nullptr, &returned), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(e->Next(WBEM_INFINITE, 1, objects, nullptr), WBEM_E_INVALID_PARAMETER);

    // Objects keep their values after the enumerator and the services are gone.
    e.reset();
    services.reset();
    EXPECT_EQ(Show(first.get(), L"__CLASS"), L"BSTR:Win32_Process");
}

TEST_F(WbemObjectsTest, RewindableEnumeratorsResetAndSkip) {
    auto services = ConnectLocal(machine_.Roots());
    auto e = Exec(services.get(), L"SELECT * FROM Win32_Process", 0);
    // With flags 0 the enumerator can rewind. Skipping five when one is left returns WBEM_S_FALSE,
    // and Reset then makes both processes available to Next again.
    EXPECT_EQ(e->Skip(WBEM_INFINITE, 1), WBEM_S_NO_ERROR);
    EXPECT_EQ(e->Skip(WBEM_INFINITE, 5), WBEM_S_FALSE);
    EXPECT_EQ(e->Reset(), S_OK);
    IWbemClassObject* objects[2] = {};
    ULONG returned = 0;
    EXPECT_EQ(e->Next(WBEM_INFINITE, 2, objects, &returned), WBEM_S_NO_ERROR);
    EXPECT_EQ(returned, 2u);
    for (auto* o : objects) o->Release();
}

TEST_F(WbemObjectsTest, ClassObjectsGetAndEnumerateTheirProperties) {
    auto services = ConnectLocal(machine_.Roots());
    const auto rows = Rows(services.get(), L"SELECT * FROM Win32_OperatingSystem");
    ASSERT_EQ(rows.size(), 1u);
    IWbemClassObject* os = rows[0].get();

    Variant v;
    CIMTYPE type = 0;
    LONG flavor = -1;
    // Names match case-insensitively. A CIM_UINT64 value comes back as a BSTR, with its CIM type
    // and local origin flavor reported alongside.
    EXPECT_EQ(os->Get(L"totalvisiblememorysize", 0, &v, &type, &flavor), S_OK);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(type, CIM_UINT64);
    EXPECT_EQ(flavor, WBEM_FLAVOR_ORIGIN_LOCAL);
    // The value pointer may be null when only the type and flavor are wanted. System properties
    // such as __CLASS report system origin.
    EXPECT_EQ(os->Get(L"__class", 0, nullptr, &type, &flavor), S_OK);
    EXPECT_EQ(type, CIM_STRING);
    EXPECT_EQ(flavor, WBEM_FLAVOR_ORIGIN_SYSTEM);
    // An unknown name is not found. A null name or nonzero flags is an invalid parameter.
    EXPECT_EQ(os->Get(L"NoSuchProperty", 0, &v, nullptr, nullptr), WBEM_E_NOT_FOUND);
    EXPECT_EQ(os->Get(nullptr, 0, &v, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(os->Get(L"Caption", 1, &v, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);

    // Collects names until WBEM_S_NO_MORE_DATA. Each returned name belongs to the caller and is
    // freed after copying, and the value Variant frees itself.
    const auto names = [&](LONG flags) {
        std::vector<std::wstring> out;
        EXPECT_EQ(os->BeginEnumeration(flags), S_OK);
        for (;;) {
            BSTR name = nullptr;
            Variant value;
            const HRESULT hr = os->Next(0, &name, &value, nullptr, nullptr);
            if (hr == WBEM_S_NO_MORE_DATA) break;
            EXPECT_EQ(hr, S_OK);
            out.emplace_back(name);
            SysFreeString(name);
        }
        EXPECT_EQ(os->EndEnumeration(), S_OK);
        return out;
    };
    const auto all = names(0);
    const auto system = names(WBEM_FLAG_SYSTEM_ONLY);
    const auto own = names(WBEM_FLAG_NONSYSTEM_ONLY);
    // System names start with __CLASS and own names with Name, and each count equals its
    // catalog's. Because the unfiltered count is their sum, no property falls outside both sets.
    EXPECT_EQ(system.front(), L"__CLASS");
    EXPECT_EQ(system.size(), Lodestar::Wmi::SystemProperties().size());
    EXPECT_EQ(own.front(), L"Name");
    EXPECT_EQ(own.size(), Lodestar::Wmi::OperatingSystemClass().Properties().size());
    EXPECT_EQ(all.size(), system.size() + own.size());
    // BeginEnumeration also rejects a flag value it does not accept.
    EXPECT_EQ(os->Next(0, nullptr, nullptr, nullptr, nullptr), WBEM_E_UNEXPECTED);  // not enumerating
    EXPECT_EQ(os->BeginEnumeration(0x8), WBEM_E_INVALID_PARAMETER);
}

TEST_F(WbemObjectsTest, ValuesAreTypedAsTheInstrumentationTypesThem) {
    using Lodestar::Wmi::CimValue;
    // 64-bit integers become decimal BSTRs and 8-bit unsigned stays VT_UI1. Signed 8- and 16-bit
    // values use VT_I2, while 16-bit unsigned and all 32-bit types use VT_I4. An empty value
    // becomes VT_NULL whatever the type.
    const struct {
        CimValue value;
        CIMTYPE type;
        VARTYPE vt;
        const wchar_t* text;  // VT_BSTR
        long long number;     // other types
    } cases[] = {
        {CimValue(std::wstring(L"text")), CIM_STRING, VT_BSTR, L"text", 0},
        {CimValue(std::wstring(L"20230314000000.000000+000")), CIM_DATETIME, VT_BSTR, L"20230314000000.000000+000", 0},
        {CimValue(std::numeric_limits<std::uint64_t>::max()), CIM_UINT64, VT_BSTR, L"18446744073709551615", 0},
        {CimValue(std::int64_t{-5}), CIM_SINT64, VT_BSTR, L"-5", 0},
        {CimValue(std::uint64_t{200}), CIM_UINT8, VT_UI1, nullptr, 200},
        {CimValue(std::int64_t{-7}), CIM_SINT8, VT_I2, nullptr, -7},
        {CimValue(std::int64_t{-300}), CIM_SINT16, VT_I2, nullptr, -300},
        {CimValue(std::uint64_t{65535}), CIM_UINT16, VT_I4, nullptr, 65535},
        {CimValue(std::int64_t{-2}), CIM_SINT32, VT_I4, nullptr, -2},
        {CimValue(std::uint64_t{3000000000u}), CIM_UINT32, VT_I4, nullptr, static_cast<std::int32_t>(3000000000u)},
        {CimValue(true), CIM_BOOLEAN, VT_BOOL, nullptr, VARIANT_TRUE},
        {CimValue(false), CIM_BOOLEAN, VT_BOOL, nullptr, VARIANT_FALSE},
        {CimValue(1.5), CIM_REAL64, VT_R8, nullptr, 0},
        {CimValue(std::monostate{}), CIM_STRING, VT_NULL, nullptr, 0},
        {CimValue(std::monostate{}), CIM_UINT32, VT_NULL, nullptr, 0},
    };
    // 3000000000 does not fit VT_I4, so its bits read as signed 32-bit give -1294967296, and lVal
    // must hold that value.
    for (const auto& c : cases) {
        Variant v;
        ASSERT_EQ(Lodestar::Wmi::ToVariant(c.value, c.type, &v), S_OK);
        EXPECT_EQ(v.vt, c.vt) << c.type;
        // Only the field matching vt is read. VT_NULL carries nothing to compare and falls through
        // to default.
        switch (v.vt) {
        case VT_BSTR:
            EXPECT_STREQ(v.bstrVal, c.text);
            break;
        case VT_UI1:
            EXPECT_EQ(v.bVal, c.number);
            break;
        case VT_I2:
            EXPECT_EQ(v.iVal, c.number);
            break;
        case VT_I4:
            EXPECT_EQ(v.lVal, c.number);
            break;
        case VT_BOOL:
            EXPECT_EQ(v.boolVal, c.number);
            break;
        case VT_R8:
            EXPECT_EQ(v.dblVal, 1.5);
            break;
        default:
            break;
        }
    }
}

}  // namespace
