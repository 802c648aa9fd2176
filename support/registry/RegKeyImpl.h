// Mantle::internal::CRegKeyImpl: the implementation behind every CRegKey: one registry key handle,
// the 32/64-bit view it was opened in, and the delete-on-close flag.
//
// Typed reads and writes are built on the two virtual operations QueryValue and SetValue, so a
// derived implementation that stores values differently (CObfuscatedRegKeyImpl) changes only
// those two. Strings are UTF-16 in the registry: sizes and character counts given to and returned
// by these operations count UTF-16 units (bytes / 2), as the registry's callers expect.
//
// Ownership: owns its handle (closed by Close and the destructor) unless Detach gives it away.
// Not synchronised: one thread at a time. Results are Win32 codes (see CRegKey.h); nothing throws.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Guid.h"
#include "platform/registry/RegistryTypes.h"

namespace Mantle::internal {

class CRegKeyImpl {
public:
    CRegKeyImpl() = default;
    virtual ~CRegKeyImpl();
    CRegKeyImpl(const CRegKeyImpl&) = delete;
    CRegKeyImpl& operator=(const CRegKeyImpl&) = delete;

    virtual LONG QueryValue(const wchar_t* name, DWORD* type, void* data, ULONG* size);
    virtual LONG SetValue(const wchar_t* name, DWORD type, const void* data, ULONG size);

    LONG SetGUIDValue(const wchar_t* name, REFGUID guid);
    LONG SetBinaryValue(const wchar_t* name, const void* data, ULONG size);
    LONG SetDWORDValue(const wchar_t* name, DWORD value);
    LONG SetQWORDValue(const wchar_t* name, ULONGLONG value);
    LONG SetStringValue(const wchar_t* name, const wchar_t* text, DWORD type = REG_SZ);
    LONG SetMultiStringValue(const wchar_t* name, const wchar_t* texts);
    LONG QueryGUIDValue(const wchar_t* name, GUID& guid);
    LONG QueryBinaryValue(const wchar_t* name, void* data, ULONG* size);
    LONG QueryDWORDValue(const wchar_t* name, DWORD& value);
    LONG QueryQWORDValue(const wchar_t* name, ULONGLONG& value);
    LONG QueryStringValue(const wchar_t* name, std::wstring& text);
    LONG QueryStringValue(const wchar_t* name, wchar_t* buffer, ULONG* chars);
    LONG QueryMultiStringValue(const wchar_t* name, wchar_t* buffer, ULONG* chars);
    LONG GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, DWORD* size);
    LONG SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
    LONG Create(HKEY parent, const wchar_t* name, wchar_t* keyClass = nullptr, DWORD options = REG_OPTION_NON_VOLATILE,
                REGSAM access = KEY_READ | KEY_WRITE, const void* attributes = nullptr, DWORD* disposition = nullptr);
    LONG Open(HKEY parent, const wchar_t* name, REGSAM access = KEY_READ | KEY_WRITE);
    LONG Flush();
    LONG EnumKey(DWORD index, wchar_t* name, DWORD* chars, FILETIME* lastWrite = nullptr);
    LONG NotifyChangeKeyValue(BOOL subtree, DWORD filter, void* event, BOOL async = TRUE);
    LONG DeleteSubKey(const wchar_t* name);
    LONG RecurseDeleteKey(const wchar_t* name);
    LONG DeleteValue(const wchar_t* name);
    LONG GrantEveryoneAccess(bool recursive);

    LONG Close();
    HKEY Detach();
    void Attach(HKEY key);
    void SetDeleteOnClose(bool deleteOnClose) { deleteOnClose_ = deleteOnClose; }
    bool GetDeleteOnClose() const { return deleteOnClose_; }
    HKEY Handle() const { return key_; }
    REGSAM View() const { return view_; }

private:
    // The string queries: type check, size rules, NUL checks, UTF-16 to wide conversion.
    LONG ReadText(const wchar_t* name, bool multi, wchar_t* buffer, ULONG* chars);

    HKEY key_ = nullptr;
    REGSAM view_ = 0;
    bool deleteOnClose_ = false;
};

}  // namespace Mantle::internal
