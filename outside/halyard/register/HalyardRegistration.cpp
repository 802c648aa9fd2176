/*
 * Registers and unregisters the classes listed in kClasses under HKEY_CLASSES_ROOT\CLSID. For each
 * class, RegisterServer writes the class key with its description, then the InprocServer32 subkey
 * with the server path and ThreadingModel "Both". It stops at the first failing registry call, so
 * classes handled earlier stay registered. UnregisterServer deletes each class's whole tree and
 * counts an already missing tree as success. An exception from building the strings is turned into
 * ERROR_NOT_ENOUGH_MEMORY.
 */
#include "outside/halyard/register/HalyardRegistration.h"

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "plugins/halyard/HalyardInterfaces.h"

namespace Lodestar::Halyard {
namespace {

struct ServedClass {
    const CLSID& clsid;
    const wchar_t* description;
};

const ServedClass kClasses[] = {
    {Zentra::Analytics::CLSID_HalyardClient, L"Halyard client (stand-in)"},
    {Zentra::Analytics::CLSID_HalyardGenericCache, L"Halyard generic cache (stand-in)"},
};

std::wstring ClassKey(const CLSID& clsid) { return L"CLSID\\" + Com::FormatGuid(clsid); }

DWORD SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    // REG_SZ data carries its terminator, so one is appended before converting; "Both" becomes 5
    // UTF-16 units, or 10 bytes.
    const std::string bytes = Text::WideToUtf16LeBytes(text + L'\0');
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

// Creates `path` below HKCR and sets its default value (and "ThreadingModel" when given).
DWORD WriteKey(const std::wstring& path, const std::wstring& value, const wchar_t* threadingModel) {
    HKEY key = nullptr;
    // The call also opens a key that already exists, so registering again overwrites the values in
    // place.
    DWORD rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = SetString(key, nullptr, value);
    if (rc == ERROR_SUCCESS && threadingModel != nullptr) rc = SetString(key, L"ThreadingModel", threadingModel);
    RegCloseKey(key);
    return rc;
}

}  // namespace

DWORD RegisterServer(const std::wstring& serverPath) {
    try {
        for (const ServedClass& served : kClasses) {
            const std::wstring key = ClassKey(served.clsid);
            if (DWORD rc = WriteKey(key, served.description, nullptr); rc != ERROR_SUCCESS) return rc;
            if (DWORD rc = WriteKey(key + L"\\InprocServer32", serverPath, L"Both"); rc != ERROR_SUCCESS) return rc;
        }
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD UnregisterServer() {
    try {
        for (const ServedClass& served : kClasses) {
            const DWORD rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(served.clsid).c_str());
            // A class that was never registered gives ERROR_FILE_NOT_FOUND, which is not a failure
            // here.
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
        }
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace Lodestar::Halyard
