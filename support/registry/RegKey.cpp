#include "support/registry/RegKey.h"

namespace Mantle {

// A null argument gets a plain CRegKeyImpl, so no method needs to check impl_.
CRegKey::CRegKey(std::shared_ptr<internal::CRegKeyImpl> impl)
    : impl_(impl ? std::move(impl) : std::make_shared<internal::CRegKeyImpl>()) {}

CRegKey::~CRegKey() = default;  // the implementation closes its key when its last owner goes

LONG CRegKey::QueryValue(const wchar_t* name, DWORD* type, void* data, ULONG* size) {
    return impl_->QueryValue(name, type, data, size);
}
LONG CRegKey::SetValue(const wchar_t* name, DWORD type, const void* data, ULONG size) {
    return impl_->SetValue(name, type, data, size);
}
// The base implementation turns the GUID into braced text and writes it through SetStringValue,
// and so through the implementation's SetValue.
LONG CRegKey::SetGUIDValue(const wchar_t* name, REFGUID guid) { return impl_->SetGUIDValue(name, guid); }
LONG CRegKey::SetBinaryValue(const wchar_t* name, const void* data, ULONG size) {
    return impl_->SetBinaryValue(name, data, size);
}
// Stored as 4 bytes; QueryDWORDValue rejects any other size.
LONG CRegKey::SetDWORDValue(const wchar_t* name, DWORD value) { return impl_->SetDWORDValue(name, value); }
LONG CRegKey::SetQWORDValue(const wchar_t* name, ULONGLONG value) { return impl_->SetQWORDValue(name, value); }
LONG CRegKey::SetStringValue(const wchar_t* name, const wchar_t* text, DWORD type) {
    return impl_->SetStringValue(name, text, type);
}
LONG CRegKey::SetMultiStringValue(const wchar_t* name, const wchar_t* texts) {
    return impl_->SetMultiStringValue(name, texts);
}
LONG CRegKey::QueryGUIDValue(const wchar_t* name, GUID& guid) { return impl_->QueryGUIDValue(name, guid); }
LONG CRegKey::QueryBinaryValue(const wchar_t* name, void* data, ULONG* size) {
    return impl_->QueryBinaryValue(name, data, size);
}
LONG CRegKey::QueryDWORDValue(const wchar_t* name, DWORD& value) { return impl_->QueryDWORDValue(name, value); }
LONG CRegKey::QueryQWORDValue(const wchar_t* name, ULONGLONG& value) { return impl_->QueryQWORDValue(name, value); }
// Sizes first, then reads into a temporary buffer; a string with an embedded NUL comes back cut at
// it.
LONG CRegKey::QueryStringValue(const wchar_t* name, std::wstring& text) { return impl_->QueryStringValue(name, text); }
LONG CRegKey::QueryStringValue(const wchar_t* name, wchar_t* buffer, ULONG* chars) {
    return impl_->QueryStringValue(name, buffer, chars);
}
LONG CRegKey::QueryMultiStringValue(const wchar_t* name, wchar_t* buffer, ULONG* chars) {
    return impl_->QueryMultiStringValue(name, buffer, chars);
}
LONG CRegKey::GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, DWORD* size) {
    return impl_->GetKeySecurity(info, descriptor, size);
}
LONG CRegKey::SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) {
    return impl_->SetKeySecurity(info, descriptor);
}
// The new handle is obtained before the old one is closed; on success the result is that of
// closing the old key.
LONG CRegKey::Create(HKEY parent, const wchar_t* name, wchar_t* keyClass, DWORD options, REGSAM access,
                     const void* attributes, DWORD* disposition) {
    return impl_->Create(parent, name, keyClass, options, access, attributes, disposition);
}
LONG CRegKey::Open(HKEY parent, const wchar_t* name, REGSAM access) { return impl_->Open(parent, name, access); }
LONG CRegKey::Flush() { return impl_->Flush(); }
LONG CRegKey::EnumKey(DWORD index, wchar_t* name, DWORD* chars, FILETIME* lastWrite) {
    return impl_->EnumKey(index, name, chars, lastWrite);
}
LONG CRegKey::NotifyChangeKeyValue(BOOL subtree, DWORD filter, void* event, BOOL async) {
    return impl_->NotifyChangeKeyValue(subtree, filter, event, async);
}
LONG CRegKey::DeleteSubKey(const wchar_t* name) { return impl_->DeleteSubKey(name); }
// Deletes children depth first, then the key itself, in the view remembered from Open or Create.
LONG CRegKey::RecurseDeleteKey(const wchar_t* name) { return impl_->RecurseDeleteKey(name); }
LONG CRegKey::DeleteValue(const wchar_t* name) { return impl_->DeleteValue(name); }
LONG CRegKey::GrantEveryoneAccess(bool recursive) { return impl_->GrantEveryoneAccess(recursive); }

// Close and the handle methods are not virtual; they act on the shared implementation's handle.
LONG CRegKey::Close() { return impl_->Close(); }
// The caller then owns the handle, and delete-on-close is cleared so nothing empties it later.
HKEY CRegKey::Detach() { return impl_->Detach(); }
// Any handle held so far is closed first, and emptied if delete-on-close was set; the view is
// forgotten.
void CRegKey::Attach(HKEY key) { impl_->Attach(key); }
void CRegKey::SetDeleteOnClose(bool deleteOnClose) { impl_->SetDeleteOnClose(deleteOnClose); }
bool CRegKey::GetDeleteOnClose() const { return impl_->GetDeleteOnClose(); }
HKEY CRegKey::Handle() const { return impl_->Handle(); }

}  // namespace Mantle
