// Test support: connecting to the local instrumentation service, running a query to completion and
// showing a property as "TYPE:value" so one comparison checks both its VARIANT type and value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/wmi/WbemObjects.h"

namespace Lodestar::Testing {

using ClassObjects = std::vector<Com::ComPtr<IWbemClassObject>>;

inline Com::ComPtr<IWbemServices> ConnectLocal(const Wmi::SystemRoots& roots) {
    Com::ComPtr<IWbemLocator> locator;
    EXPECT_EQ(Wmi::CreateWbemLocator(roots, IID_IWbemLocator, locator.put_void()), S_OK);
    Com::ComPtr<IWbemServices> services;
    if (!locator) return services;
    Com::BStr ns(L"ROOT\\CIMV2");
    EXPECT_EQ(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put()), S_OK);
    return services;
}

// Runs `wql` and reads every object; the HRESULT of ExecQuery.
inline HRESULT RunWql(IWbemServices* services, const std::wstring& wql, ClassObjects& out) {
    out.clear();
    Com::BStr language(L"WQL");
    Com::BStr query(wql);
    Com::ComPtr<IEnumWbemClassObject> enumerator;
    const HRESULT hr = services->ExecQuery(
        language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, enumerator.put());
    if (FAILED(hr)) return hr;
    for (;;) {
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        const HRESULT next = enumerator->Next(WBEM_INFINITE, 1, &object, &returned);
        if (returned == 0) {
            EXPECT_EQ(next, WBEM_S_FALSE);
            break;
        }
        EXPECT_EQ(next, WBEM_S_NO_ERROR);
        out.push_back(Com::ComPtr<IWbemClassObject>::Attach(object));
    }
    return hr;
}

inline ClassObjects Rows(IWbemServices* services, const std::wstring& wql) {
    ClassObjects rows;
    EXPECT_EQ(RunWql(services, wql, rows), S_OK) << std::string(wql.begin(), wql.end());
    return rows;
}

// "BSTR:text", "I4:42", "I2:-60", "UI1:5", "BOOL:true", "R8:1.5", "NULL", or "MISSING" when the
// object has no such property.
inline std::wstring Show(IWbemClassObject* object, const wchar_t* name) {
    Com::Variant v;
    const HRESULT hr = object->Get(name, 0, &v, nullptr, nullptr);
    if (hr == WBEM_E_NOT_FOUND) return L"MISSING";
    if (FAILED(hr)) return L"FAILED";
    switch (v.vt) {
    case VT_NULL:
        return L"NULL";
    case VT_BSTR:
        return L"BSTR:" + std::wstring(v.bstrVal ? v.bstrVal : L"");
    case VT_I4:
        return L"I4:" + std::to_wstring(v.lVal);
    case VT_I2:
        return L"I2:" + std::to_wstring(v.iVal);
    case VT_UI1:
        return L"UI1:" + std::to_wstring(v.bVal);
    case VT_BOOL:
        return v.boolVal ? L"BOOL:true" : L"BOOL:false";
    case VT_R8:
        return L"R8:" + std::to_wstring(v.dblVal);
    default:
        return L"VT:" + std::to_wstring(v.vt);
    }
}

// The text of a VT_BSTR property, or an empty text.
inline std::wstring Text(IWbemClassObject* object, const wchar_t* name) {
    const std::wstring shown = Show(object, name);
    return shown.rfind(L"BSTR:", 0) == 0 ? shown.substr(5) : std::wstring();
}

}  // namespace Lodestar::Testing
