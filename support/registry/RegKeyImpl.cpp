/*
 * Owns one registry handle key_, the 32/64-bit view it was reached through, and a delete-on-close
 * flag. Typed writers build their bytes and go through the virtual SetValue. Typed readers call
 * the virtual QueryValue twice, first for type and size, then for the data. A subclass that
 * overrides those two therefore changes how all values are stored. Open and Create acquire the new
 * handle before closing the old one.
 */
#include "support/registry/RegKeyImpl.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/registry/KeySecurity.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

namespace Mantle::internal {
namespace {

// Only these bits of an access mask are kept in view_: KEY_READ | KEY_WOW64_64KEY leaves
// KEY_WOW64_64KEY.
constexpr REGSAM kViewBits = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
constexpr DWORD kMaxGuidChars = 64;
// A subkey name longer than these buffers makes enumeration fail, and that error ends the whole
// recursive delete or grant.
constexpr DWORD kMaxRecurseNameChars = 256;
constexpr DWORD kMaxGrantNameChars = 260;
constexpr DWORD ERROR_BAD_LENGTH = 24;

std::u16string ToUnits(std::wstring_view text) { return Lodestar::Text::WideToUtf16(text); }

// Writes UTF-16 units (which end in NUL) into a wide buffer of at least as many characters.
void CopyUnits(const std::u16string& units, wchar_t* buffer) {
    // Copies wide.size() characters including the final NUL; ReadText checks the stored byte size
    // against the capacity before this is called.
    const std::wstring wide = Lodestar::Text::Utf16ToWide(units);
    std::wmemcpy(buffer, wide.data(), wide.size());
}

// Applies `descriptor` to every key below `key`, depth first.
LONG ApplyBelow(HKEY key, PSECURITY_DESCRIPTOR descriptor) {
    // The index grows because nothing is deleted. Each child gets the descriptor before its own
    // children, and its handle is closed whether or not that succeeded. The first error stops the
    // walk and is returned.
    for (DWORD index = 0;; ++index) {
        wchar_t name[kMaxGrantNameChars];
        DWORD chars = kMaxGrantNameChars;
        LONG rc = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
        HKEY child = nullptr;
        if ((rc = RegOpenKeyExW(key, name, 0, KEY_ALL_ACCESS, &child)) != ERROR_SUCCESS) return rc;
        rc = RegSetKeySecurity(child, DACL_SECURITY_INFORMATION, descriptor);
        if (rc == ERROR_SUCCESS) rc = ApplyBelow(child, descriptor);
        RegCloseKey(child);
        if (rc != ERROR_SUCCESS) return rc;
    }
}

}  // namespace

// Destruction closes the key, so a pending delete-on-close still happens when the last owner goes.
CRegKeyImpl::~CRegKeyImpl() { Close(); }

LONG CRegKeyImpl::QueryValue(const wchar_t* name, DWORD* type, void* data, ULONG* size) {
    // Forwards directly, even for a closed key, so the caller gets the registry function's own
    // code; the typed readers check key_ before calling this.
    return RegQueryValueExW(key_, name, nullptr, type, static_cast<BYTE*>(data), size);
}

LONG CRegKeyImpl::SetValue(const wchar_t* name, DWORD type, const void* data, ULONG size) {
    // Zero-length values cannot be written; an empty string still has its NUL and so is 2 bytes.
    if (data == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
    return RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size);
}

LONG CRegKeyImpl::SetGUIDValue(const wchar_t* name, REFGUID guid) {
    wchar_t text[kMaxGuidChars];
    // StringFromGUID2 returns 0 when the buffer is too small; the GUID is stored as REG_SZ text.
    if (StringFromGUID2(guid, text, kMaxGuidChars) == 0) return ERROR_INVALID_DATA;
    return SetStringValue(name, text, REG_SZ);
}

LONG CRegKeyImpl::SetBinaryValue(const wchar_t* name, const void* data, ULONG size) {
    return SetValue(name, REG_BINARY, data, size);
}

LONG CRegKeyImpl::SetDWORDValue(const wchar_t* name, DWORD value) { return SetValue(name, REG_DWORD, &value, 4); }

LONG CRegKeyImpl::SetQWORDValue(const wchar_t* name, ULONGLONG value) { return SetValue(name, REG_QWORD, &value, 8); }

LONG CRegKeyImpl::SetStringValue(const wchar_t* name, const wchar_t* text, DWORD type) {
    if (text == nullptr) return ERROR_INVALID_DATA;
    std::u16string units;
    try {
        units = ToUnits(text);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    // The size counts the NUL: "ab" becomes 3 units, 6 bytes.
    return SetValue(name, type, units.c_str(), static_cast<ULONG>((units.size() + 1) * 2));
}

LONG CRegKeyImpl::SetMultiStringValue(const wchar_t* name, const wchar_t* texts) {
    if (texts == nullptr) return ERROR_INVALID_DATA;
    std::u16string units;
    try {
        // Steps past each string and its NUL until an empty string is reached. "a\0bc\0\0" gives
        // units a,0,b,c,0,0, which is 12 bytes; an empty list gives a single NUL, 2 bytes.
        for (const wchar_t* p = texts; *p != L'\0'; p += std::wcslen(p) + 1) {
            units += ToUnits(p);
            units += u'\0';
        }
        units += u'\0';  // the final empty string
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    return SetValue(name, REG_MULTI_SZ, units.data(), static_cast<ULONG>(units.size() * 2));
}

LONG CRegKeyImpl::QueryGUIDValue(const wchar_t* name, GUID& guid) {
    guid = GUID_NULL;
    wchar_t text[kMaxGuidChars];
    ULONG chars = kMaxGuidChars;
    const LONG rc = QueryStringValue(name, text, &chars);
    if (rc != ERROR_SUCCESS) return rc;
    // Only the braced form is accepted, even where CLSIDFromString would take other input.
    if (text[0] != L'{' || FAILED(CLSIDFromString(text, &guid))) {
        guid = GUID_NULL;
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryBinaryValue(const wchar_t* name, void* data, ULONG* size) {
    if (key_ == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
    DWORD type = 0;
    ULONG stored = 0;
    // The type is probed first, so a non-binary value is refused before anything lands in the
    // caller's buffer; the second call handles a small buffer itself.
    LONG rc = QueryValue(name, &type, nullptr, &stored);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_BINARY) return ERROR_INVALID_DATA;
    return QueryValue(name, &type, data, size);
}

LONG CRegKeyImpl::QueryDWORDValue(const wchar_t* name, DWORD& value) {
    if (key_ == nullptr) return ERROR_INVALID_PARAMETER;
    DWORD type = 0;
    ULONG size = 0;
    LONG rc = QueryValue(name, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    // The size must be exactly 4. Both checks repeat after the read because the value can change
    // between the two calls.
    if (type != REG_DWORD || size != 4) return ERROR_INVALID_DATA;
    DWORD read = 0;
    if ((rc = QueryValue(name, &type, &read, &size)) != ERROR_SUCCESS) return rc;
    if (type != REG_DWORD || size != 4) return ERROR_INVALID_DATA;
    value = read;
    return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryQWORDValue(const wchar_t* name, ULONGLONG& value) {
    if (key_ == nullptr) return ERROR_INVALID_PARAMETER;
    DWORD type = 0;
    ULONG size = 0;
    LONG rc = QueryValue(name, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_QWORD || size != 8) return ERROR_INVALID_DATA;
    ULONGLONG read = 0;
    if ((rc = QueryValue(name, &type, &read, &size)) != ERROR_SUCCESS) return rc;
    if (type != REG_QWORD || size != 8) return ERROR_INVALID_DATA;
    value = read;
    return ERROR_SUCCESS;
}

// Shared by both string readers; sizes are bytes rounded up to characters, so a 5-byte value
// reports 3. With no buffer, only the size is reported. A buffer whose capacity in bytes is below
// the stored size gets ERROR_MORE_DATA and the needed count.
LONG CRegKeyImpl::ReadText(const wchar_t* name, bool multi, wchar_t* buffer, ULONG* chars) {
    DWORD type = 0;
    ULONG size = 0;
    LONG rc = QueryValue(name, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    const bool typeOk = multi ? type == REG_MULTI_SZ : (type == REG_SZ || type == REG_EXPAND_SZ);
    if (!typeOk) return ERROR_INVALID_DATA;
    if (buffer == nullptr) {
        *chars = (size + 1) / 2;
        return ERROR_SUCCESS;
    }
    if (size > *chars * 2) {
        *chars = (size + 1) / 2;
        return ERROR_MORE_DATA;
    }
    std::string bytes(size, '\0');
    rc = QueryValue(name, &type, bytes.data(), &size);
    *chars = (size + 1) / 2;
    if (rc != ERROR_SUCCESS) return rc;
    bytes.resize(size);
    if (multi ? type != REG_MULTI_SZ : (type != REG_SZ && type != REG_EXPAND_SZ)) return ERROR_INVALID_DATA;
    // Only a single string may be empty; a list needs at least its double NUL.
    if (!multi && bytes.empty()) {
        buffer[0] = L'\0';  // an empty value is an empty string
        return ERROR_SUCCESS;
    }
    if (bytes.size() % 2 != 0) return ERROR_INVALID_DATA;
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), bytes.size());
    const std::size_t n = units.size();
    // Requires the final NUL, and for a list a second one: units a,0,0 pass as a list, units a,0
    // do not.
    if (n < (multi ? 2u : 1u) || units[n - 1] != u'\0' || (multi && units[n - 2] != u'\0')) return ERROR_INVALID_DATA;
    CopyUnits(units, buffer);
    return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryStringValue(const wchar_t* name, std::wstring& text) {
    ULONG chars = 0;
    LONG rc = QueryStringValue(name, nullptr, &chars);
    if (rc != ERROR_SUCCESS) return rc;
    try {
        // One slot more than reported, and that whole size is passed as capacity; assign stops at
        // the first NUL, so text after an embedded NUL is dropped.
        std::vector<wchar_t> buffer(chars + 1, L'\0');
        chars = static_cast<ULONG>(buffer.size());
        if ((rc = QueryStringValue(name, buffer.data(), &chars)) != ERROR_SUCCESS) return rc;
        text.assign(buffer.data());
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryStringValue(const wchar_t* name, wchar_t* buffer, ULONG* chars) {
    if (key_ == nullptr || chars == nullptr) return ERROR_INVALID_PARAMETER;
    // An empty capacity is refused before the registry is touched.
    if (buffer != nullptr && *chars == 0) return ERROR_INSUFFICIENT_BUFFER;
    try {
        return ReadText(name, false, buffer, chars);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG CRegKeyImpl::QueryMultiStringValue(const wchar_t* name, wchar_t* buffer, ULONG* chars) {
    if (key_ == nullptr || chars == nullptr) return ERROR_INVALID_PARAMETER;
    if (buffer != nullptr && *chars < 2) return ERROR_INSUFFICIENT_BUFFER;
    try {
        return ReadText(name, true, buffer, chars);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG CRegKeyImpl::GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, DWORD* size) {
    if (key_ == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
    return RegGetKeySecurity(key_, info, descriptor, size);
}

LONG CRegKeyImpl::SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) {
    if (key_ == nullptr || descriptor == nullptr) return ERROR_INVALID_PARAMETER;
    return RegSetKeySecurity(key_, info, descriptor);
}

LONG CRegKeyImpl::Create(HKEY parent, const wchar_t* name, wchar_t* keyClass, DWORD options, REGSAM access,
                         const void* attributes, DWORD* disposition) {
    HKEY created = nullptr;
    DWORD how = 0;
    // On failure nothing changes; disposition is written only on success.
    const LONG rc = RegCreateKeyExW(parent, name, 0, keyClass, options, access, attributes, &created, &how);
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition != nullptr) *disposition = how;
    // The old key is closed, and emptied if flagged, only after the new one exists. Its close
    // result becomes the return value even though the new key is now held.
    const LONG closed = Close();
    key_ = created;
    // Remembered for DeleteSubKey and RecurseDeleteKey; all other access bits are dropped.
    view_ = access & kViewBits;
    deleteOnClose_ = false;
    return closed;
}

LONG CRegKeyImpl::Open(HKEY parent, const wchar_t* name, REGSAM access) {
    HKEY opened = nullptr;
    const LONG rc = RegOpenKeyExW(parent, name, 0, access, &opened);
    if (rc != ERROR_SUCCESS) return rc;
    const LONG closed = Close();
    key_ = opened;
    view_ = access & kViewBits;
    deleteOnClose_ = false;
    return closed;
}

LONG CRegKeyImpl::Flush() {
    if (key_ == nullptr) return ERROR_INVALID_PARAMETER;
    return RegFlushKey(key_);
}

LONG CRegKeyImpl::EnumKey(DWORD index, wchar_t* name, DWORD* chars, FILETIME* lastWrite) {
    FILETIME written{};
    const LONG rc = RegEnumKeyExW(key_, index, name, chars, nullptr, nullptr, nullptr, &written);
    if (rc == ERROR_SUCCESS && lastWrite != nullptr) *lastWrite = written;
    return rc;
}

LONG CRegKeyImpl::NotifyChangeKeyValue(BOOL subtree, DWORD filter, void* event, BOOL async) {
    if (key_ == nullptr) return ERROR_INVALID_PARAMETER;
    return RegNotifyChangeKeyValue(key_, subtree, filter, event, async);
}

LONG CRegKeyImpl::DeleteSubKey(const wchar_t* name) {
    if (key_ == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
    // Uses the view from Open or Create, so the subkey is removed from the same 32- or 64-bit view
    // it was reached through.
    return RegDeleteKeyExW(key_, name, view_, 0);
}

LONG CRegKeyImpl::RecurseDeleteKey(const wchar_t* name) {
    if (key_ == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
    CRegKeyImpl sub;
    // Opened in the remembered view with the rights needed to enumerate and delete below it.
    LONG rc = sub.Open(key_, name, view_ | KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
    if (rc != ERROR_SUCCESS) return rc;
    for (;;) {
        wchar_t child[kMaxRecurseNameChars];
        DWORD chars = kMaxRecurseNameChars;
        // Always index 0, because each successful delete shifts the remaining children down; the
        // loop ends on ERROR_NO_MORE_ITEMS. On an error return, sub's destructor closes its
        // handle.
        rc = sub.EnumKey(0, child, &chars);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
        if (rc != ERROR_SUCCESS) return rc;
        if ((rc = sub.RecurseDeleteKey(child)) != ERROR_SUCCESS) return rc;
    }
    // Closed before the key itself is deleted through this object's handle.
    sub.Close();
    return DeleteSubKey(name);
}

LONG CRegKeyImpl::DeleteValue(const wchar_t* name) {
    if (key_ == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
    return RegDeleteValueW(key_, name);
}

LONG CRegKeyImpl::GrantEveryoneAccess(bool recursive) {
    if (key_ == nullptr) return ERROR_INVALID_PARAMETER;
    // 1. The key's access list as it stands.
    DWORD size = 0;
    // A probe with a null buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and report a
    // size; success or a zero size gives ERROR_BAD_LENGTH.
    LONG rc = RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr, &size);
    if (rc != static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER)) return rc == ERROR_SUCCESS ? ERROR_BAD_LENGTH : rc;
    if (size == 0) return ERROR_BAD_LENGTH;
    std::vector<BYTE> current;
    try {
        current.resize(size);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    if ((rc = RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, current.data(), &size)) != ERROR_SUCCESS) return rc;
    Lodestar::Registry::KeySecurity security;
    // The list is parsed into KeySecurity, and that struct is then passed to RegSetKeySecurity and
    // ApplyBelow as the descriptor.
    if (!Lodestar::Registry::ReadKeySecurity(current.data(), size, security)) return ERROR_INVALID_DATA;
    // 2-4. Everyone gets full access, inherited by subkeys.
    security.everyoneAccess = GENERIC_ALL;
    if ((rc = RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, &security)) != ERROR_SUCCESS) return rc;
    // 5. The same for every key below.
    return recursive ? ApplyBelow(key_, &security) : ERROR_SUCCESS;
}

LONG CRegKeyImpl::Close() {
    if (key_ == nullptr) {
        view_ = 0;
        return ERROR_SUCCESS;
    }
    if (deleteOnClose_) {
        // The result of emptying the key is ignored; the flag is cleared either way, and the close
        // result is what Close returns.
        SHDeleteKeyW(key_, L"");
        deleteOnClose_ = false;
    }
    const LONG rc = RegCloseKey(key_);
    key_ = nullptr;
    view_ = 0;
    return rc;
}

HKEY CRegKeyImpl::Detach() {
    // The caller takes over the handle unclosed; clearing the flag stops a later Close from
    // emptying it.
    HKEY key = key_;
    key_ = nullptr;
    view_ = 0;
    deleteOnClose_ = false;
    return key;
}

// The view of an attached handle is unknown, so view_ is 0 and DeleteSubKey then passes no view
// bits.
void CRegKeyImpl::Attach(HKEY key) {
    Close();  // never leak the handle held so far
    key_ = key;
    view_ = 0;
    deleteOnClose_ = false;
}

}  // namespace Mantle::internal
