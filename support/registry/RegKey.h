// Mantle::CRegKey: the registry key object of the whole system (the registry plugin, logging
// configuration, the registrar and other readers of settings).
//
// A thin front: every operation forwards to a shared implementation (RegKeyImpl.h), which a caller
// may supply (tests, the obfuscating variant); several CRegKey objects may share one implementation
// and then share its handle. The 32/64-bit view given to Open or Create is remembered and used
// again when deleting subkeys. Open and Create replace the current key only when they succeed.
//
// Results are Win32 codes: 0 success, 87 ERROR_INVALID_PARAMETER (closed key or missing argument),
// 13 ERROR_INVALID_DATA (wrong value type or malformed data), 122 ERROR_INSUFFICIENT_BUFFER,
// 234 ERROR_MORE_DATA, 14 ERROR_OUTOFMEMORY, or the registry function's own code (2 for a key or
// value that does not exist, 5 for access denied, ...). Character counts of string values count
// UTF-16 units, as stored. Not synchronised: each thread uses its own key object. Nothing throws.
#pragma once

#include <memory>
#include <string>

#include "support/registry/RegKeyImpl.h"

namespace Mantle {

class CRegKey {
public:
    explicit CRegKey(std::shared_ptr<internal::CRegKeyImpl> impl = nullptr);
    virtual ~CRegKey();

    virtual LONG QueryValue(const wchar_t* name, DWORD* type, void* data, ULONG* size);
    virtual LONG SetValue(const wchar_t* name, DWORD type, const void* data, ULONG size);
    virtual LONG SetGUIDValue(const wchar_t* name, REFGUID guid);
    virtual LONG SetBinaryValue(const wchar_t* name, const void* data, ULONG size);
    virtual LONG SetDWORDValue(const wchar_t* name, DWORD value);
    virtual LONG SetQWORDValue(const wchar_t* name, ULONGLONG value);
    virtual LONG SetStringValue(const wchar_t* name, const wchar_t* text, DWORD type = REG_SZ);
    // `texts`: strings each ended by a NUL, the list ended by an empty string ("a\0b\0\0").
    virtual LONG SetMultiStringValue(const wchar_t* name, const wchar_t* texts);
    virtual LONG QueryGUIDValue(const wchar_t* name, GUID& guid);
    virtual LONG QueryBinaryValue(const wchar_t* name, void* data, ULONG* size);
    virtual LONG QueryDWORDValue(const wchar_t* name, DWORD& value);
    virtual LONG QueryQWORDValue(const wchar_t* name, ULONGLONG& value);
    virtual LONG QueryStringValue(const wchar_t* name, std::wstring& text);
    // `chars` in: the buffer's capacity; out: the stored size in characters including the NUL.
    virtual LONG QueryStringValue(const wchar_t* name, wchar_t* buffer, ULONG* chars);
    virtual LONG QueryMultiStringValue(const wchar_t* name, wchar_t* buffer, ULONG* chars);
    virtual LONG GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, DWORD* size);
    virtual LONG SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
    virtual LONG Create(HKEY parent, const wchar_t* name, wchar_t* keyClass = nullptr,
                        DWORD options = REG_OPTION_NON_VOLATILE, REGSAM access = KEY_READ | KEY_WRITE,
                        const void* attributes = nullptr, DWORD* disposition = nullptr);
    virtual LONG Open(HKEY parent, const wchar_t* name, REGSAM access = KEY_READ | KEY_WRITE);
    virtual LONG Flush();
    virtual LONG EnumKey(DWORD index, wchar_t* name, DWORD* chars, FILETIME* lastWrite = nullptr);
    // Change notification is not available on this platform (ERROR_CALL_NOT_IMPLEMENTED).
    virtual LONG NotifyChangeKeyValue(BOOL subtree, DWORD filter, void* event, BOOL async = TRUE);
    virtual LONG DeleteSubKey(const wchar_t* name);
    virtual LONG RecurseDeleteKey(const wchar_t* name);
    virtual LONG DeleteValue(const wchar_t* name);
    // Gives the group Everyone full access to the key (and, when `recursive`, to every key below),
    // inherited by subkeys created later. What that means on this platform: KeySecurity.h.
    virtual LONG GrantEveryoneAccess(bool recursive);

    // Closes the key (first emptying it when delete-on-close is set); a closed key succeeds.
    LONG Close();
    HKEY Detach();
    void Attach(HKEY key);
    void SetDeleteOnClose(bool deleteOnClose);
    bool GetDeleteOnClose() const;
    // The open handle (null when closed), for the registry functions the key object does not wrap.
    HKEY Handle() const;

protected:
    std::shared_ptr<internal::CRegKeyImpl> impl_;
};

}  // namespace Mantle
