// Test support for the registry: a fresh LODESTAR_ROOT per test, small typed helpers over the raw
// registry functions, and a key handle that closes itself.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "tests/testing/TempRoot.h"

namespace Lodestar::Testing {

// Owns one registry key handle and closes it on destruction; it cannot be copied, so the handle is
// closed only once.
class Key {
public:
    Key() = default;
    explicit Key(HKEY h) : h_(h) {}
    ~Key() { Reset(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    void Reset() {
        if (h_ != nullptr) RegCloseKey(h_);
        h_ = nullptr;
    }
    // Closes any key already held before handing out the slot, so a Key reused for Create or Open
    // does not leak its previous handle.
    HKEY* Put() {
        Reset();
        return &h_;
    }
    HKEY get() const { return h_; }
    // The implicit conversion lets a Key be passed straight to the Reg functions.
    operator HKEY() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// UTF-16LE bytes of `text` and its NUL, as a REG_SZ holds it.
inline std::string Sz(const std::wstring& text) { return Text::WideToUtf16LeBytes(text + L'\0'); }

inline DWORD SetRaw(HKEY key, const wchar_t* name, DWORD type, const std::string& bytes) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

struct Raw {
    DWORD rc = 0;
    DWORD type = 0;
    std::string bytes;
};

// Two-call read: the first query gets the type and size, the second fills a buffer of that size,
// and bytes is trimmed to the size the second call reports. A failing first call returns its rc
// with empty bytes.
inline Raw GetRaw(HKEY key, const wchar_t* name) {
    Raw raw;
    DWORD size = 0;
    raw.rc = RegQueryValueExW(key, name, nullptr, &raw.type, nullptr, &size);
    if (raw.rc != ERROR_SUCCESS) return raw;
    raw.bytes.assign(size, '\0');
    raw.rc = RegQueryValueExW(key, name, nullptr, &raw.type, reinterpret_cast<BYTE*>(raw.bytes.data()), &size);
    raw.bytes.resize(size);
    return raw;
}

inline DWORD Create(HKEY parent, const wchar_t* path, Key& key, REGSAM access = KEY_ALL_ACCESS, DWORD options = 0,
                    DWORD* disposition = nullptr) {
    return RegCreateKeyExW(parent, path, 0, nullptr, options, access, nullptr, key.Put(), disposition);
}

inline DWORD Open(HKEY parent, const wchar_t* path, Key& key, REGSAM access = KEY_READ) {
    return RegOpenKeyExW(parent, path, 0, access, key.Put());
}

class RegistryTest : public ::testing::Test {
protected:
    // Runs before root_ is destroyed, so idle hives are closed while their temporary root still
    // exists.
    void TearDown() override { Registry::CloseIdleHives(); }
    TempRoot root_;
};

}  // namespace Lodestar::Testing
