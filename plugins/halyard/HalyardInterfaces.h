// The client services platform's COM interfaces as the engine calls them: the Halyard client (event
// reporting, client ids, policy items) and the generic cache.
//
// Both interfaces derive directly from IUnknown; slots 0 to 2 are IUnknown's. Only the slots the
// engine calls carry a signature; the others are declared so that the vtable has the platform's
// layout and are never called. Every method returns an HRESULT (negative: failure). An out BSTR
// belongs to the caller, who frees it with SysFreeString; in BSTRs stay the caller's.
//
// Threads: the platform's objects may be called from any COM thread; the engine creates, calls and
// releases each object within one call on the script thread.
#pragma once

#include "platform/com/Unknown.h"

namespace Zentra::Analytics {

// {B62A9F7D-4F97-4740-9EEE-3554F2AD2E4B}
inline constexpr CLSID CLSID_HalyardClient{
    0xB62A9F7D, 0x4F97, 0x4740, {0x9E, 0xEE, 0x35, 0x54, 0xF2, 0xAD, 0x2E, 0x4B}};
// {861CEB0E-B6F3-4DA8-A7E7-DBC43D335628}
inline constexpr IID IID_IHalyardClient{0x861CEB0E, 0xB6F3, 0x4DA8, {0xA7, 0xE7, 0xDB, 0xC4, 0x3D, 0x33, 0x56, 0x28}};
// {58BF5FF7-38FF-46DB-B7F3-DDDEE3F087CC}
inline constexpr CLSID CLSID_HalyardGenericCache{
    0x58BF5FF7, 0x38FF, 0x46DB, {0xB7, 0xF3, 0xDD, 0xDE, 0xE3, 0xF0, 0x87, 0xCC}};
// {C0825349-6960-4BC5-BA93-616DF26B6751}
inline constexpr IID IID_IHalyardGenericCache{
    0xC0825349, 0x6960, 0x4BC5, {0xBA, 0x93, 0x61, 0x6D, 0xF2, 0x6B, 0x67, 0x51}};

struct IHalyardClient : IUnknown {
    virtual HRESULT Slot3() = 0;
    // Slot 4: hands one event document to the platform; S_OK when accepted.
    virtual HRESULT ReportEvent(BSTR eventData) = 0;
    virtual HRESULT Slot5() = 0;
    virtual HRESULT Slot6() = 0;
    virtual HRESULT Slot7() = 0;
    virtual HRESULT Slot8() = 0;
    virtual HRESULT Slot9() = 0;
    virtual HRESULT Slot10() = 0;
    virtual HRESULT Slot11() = 0;
    virtual HRESULT Slot12() = 0;
    virtual HRESULT Slot13() = 0;
    virtual HRESULT Slot14() = 0;
    virtual HRESULT Slot15() = 0;
    // Slot 16: the platform's client id for an application.
    virtual HRESULT GetClientID(BSTR applicationId, BSTR* clientId) = 0;
    virtual HRESULT Slot17() = 0;
    // Slot 18: one policy item of an application.
    virtual HRESULT QueryPolicyItem(BSTR applicationId, BSTR itemName, BSTR* value) = 0;

protected:
    ~IHalyardClient() = default;
};

struct IHalyardGenericCache : IUnknown {
    virtual HRESULT Slot3() = 0;
    virtual HRESULT Slot4() = 0;
    virtual HRESULT Slot5() = 0;
    virtual HRESULT Slot6() = 0;
    virtual HRESULT Slot7() = 0;
    // Slot 8: the data the platform caches for an application's service.
    virtual HRESULT GetCachedData(BSTR applicationId, BSTR serviceName, BSTR* data) = 0;

protected:
    ~IHalyardGenericCache() = default;
};

}  // namespace Zentra::Analytics
