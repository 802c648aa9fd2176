// The management-instrumentation contract the system calls: a locator that connects to a
// namespace, the namespace's services that run WQL queries, forward-only enumerators of the
// answering objects, and the objects whose properties are read as VARIANTs.
//
// Interfaces follow COM: every interface pointer handed out (ConnectServer, ExecQuery, Next, the
// class factory) carries one reference for the caller. The objects behind them (WbemObjects.h)
// are safe to call from any thread; an enumerator serialises its own calls. Failures are the
// HRESULTs below; nothing throws across these interfaces.
//
// Values are typed as the instrumentation types them (CIMTYPE below): strings, datetimes and
// 64-bit integers arrive as VT_BSTR, uint8 as VT_UI1, sint8/sint16/char16 as VT_I2, uint16,
// sint32 and uint32 as VT_I4 (a uint32 above 2^31 keeps its bit pattern), booleans as VT_BOOL,
// reals as VT_R4/VT_R8 and a value the machine cannot supply as VT_NULL.
#pragma once

#include "platform/com/ComRuntime.h"
#include "platform/com/Variant.h"

// Class and interface ids.
inline constexpr CLSID CLSID_WbemLocator{0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemLocator{0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemServices{0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
inline constexpr IID IID_IEnumWbemClassObject{
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IWbemClassObject{0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// Results.
inline constexpr HRESULT WBEM_S_NO_ERROR = 0;
inline constexpr HRESULT WBEM_S_FALSE = 1;
inline constexpr HRESULT WBEM_S_NO_MORE_DATA = 0x40005;
inline constexpr HRESULT WBEM_E_FAILED = MakeHResult(0x80041001);
inline constexpr HRESULT WBEM_E_NOT_FOUND = MakeHResult(0x80041002);
inline constexpr HRESULT WBEM_E_OUT_OF_MEMORY = MakeHResult(0x80041006);
inline constexpr HRESULT WBEM_E_INVALID_PARAMETER = MakeHResult(0x80041008);
inline constexpr HRESULT WBEM_E_NOT_SUPPORTED = MakeHResult(0x8004100C);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = MakeHResult(0x8004100E);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = MakeHResult(0x80041010);
inline constexpr HRESULT WBEM_E_INVALID_OPERATION = MakeHResult(0x80041016);
inline constexpr HRESULT WBEM_E_INVALID_QUERY = MakeHResult(0x80041017);
inline constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = MakeHResult(0x80041018);
inline constexpr HRESULT WBEM_E_LOCAL_CREDENTIALS = MakeHResult(0x80041064);

// Query flags.
inline constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr LONG WBEM_INFINITE = -1;  // the time-out of a Next that waits for ever

// Property enumeration flags (BeginEnumeration).
inline constexpr LONG WBEM_FLAG_SYSTEM_ONLY = 0x30;
inline constexpr LONG WBEM_FLAG_NONSYSTEM_ONLY = 0x40;

// Where a property comes from (the flavor out-parameter of Get and Next).
inline constexpr LONG WBEM_FLAVOR_ORIGIN_LOCAL = 0;
inline constexpr LONG WBEM_FLAVOR_ORIGIN_SYSTEM = 0x40;

// The instrumentation's property types.
using CIMTYPE = LONG;
enum CIMTYPE_ENUMERATION : CIMTYPE {
    CIM_EMPTY = 0,
    CIM_SINT8 = 16,
    CIM_UINT8 = 17,
    CIM_SINT16 = 2,
    CIM_UINT16 = 18,
    CIM_SINT32 = 3,
    CIM_UINT32 = 19,
    CIM_SINT64 = 20,
    CIM_UINT64 = 21,
    CIM_REAL32 = 4,
    CIM_REAL64 = 5,
    CIM_BOOLEAN = 11,
    CIM_STRING = 8,
    CIM_DATETIME = 101,
    CIM_REFERENCE = 102,
    CIM_CHAR16 = 103,
    CIM_OBJECT = 13,
    CIM_FLAG_ARRAY = 0x2000,
};

// Per-call context; never needed here, accepted as null.
struct IWbemContext;

struct IWbemClassObject : IUnknown {
    // The property `name` (case-insensitive; system properties such as "__CLASS" included) into
    // `value` (VariantInit'ed by the callee; the caller clears it). `type` and `flavor` may be
    // null. WBEM_E_NOT_FOUND for a name the class does not have; WBEM_E_INVALID_PARAMETER for a
    // null name or non-zero flags.
    virtual HRESULT Get(LPCOLESTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
    // Walks the properties in class order: flags 0 (all, system properties first),
    // WBEM_FLAG_SYSTEM_ONLY or WBEM_FLAG_NONSYSTEM_ONLY. Next answers WBEM_S_NO_MORE_DATA at the
    // end; every out-parameter may be null; `name` is a new BSTR for the caller.
    virtual HRESULT BeginEnumeration(LONG flags) = 0;
    virtual HRESULT Next(LONG flags, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
    virtual HRESULT EndEnumeration() = 0;

protected:
    ~IWbemClassObject() = default;
};

struct IEnumWbemClassObject : IUnknown {
    // Without WBEM_FLAG_FORWARD_ONLY: back to the first object. Forward-only: WBEM_S_NO_ERROR
    // until an object was handed out, WBEM_E_INVALID_OPERATION afterwards.
    virtual HRESULT Reset() = 0;
    // Up to `count` objects into `objects`; `*returned` says how many. WBEM_S_NO_ERROR when all
    // `count` came, WBEM_S_FALSE when fewer (the end). The answer is computed when the query runs,
    // so `timeout` (milliseconds or WBEM_INFINITE) never expires. WBEM_E_INVALID_PARAMETER for
    // null pointers or a negative time-out other than WBEM_INFINITE.
    virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
    // Passes over `count` objects: WBEM_S_NO_ERROR, or WBEM_S_FALSE when the end came first.
    virtual HRESULT Skip(LONG timeout, ULONG count) = 0;

protected:
    ~IEnumWbemClassObject() = default;
};

struct IWbemServices : IUnknown {
    // Runs `query` in `language` ("WQL", any case; otherwise WBEM_E_INVALID_QUERY_TYPE). A query
    // that does not parse, names an unknown property or compares a property with a literal of an
    // unfitting type fails with WBEM_E_INVALID_QUERY; an unknown class with WBEM_E_INVALID_CLASS.
    // The answer is a snapshot taken now.
    virtual HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* context,
                              IEnumWbemClassObject** enumerator) = 0;

protected:
    ~IWbemServices() = default;
};

struct IWbemLocator : IUnknown {
    // Connects to the local namespace "Root\CIMV2" (also written "\\.\Root\CIMV2", with a
    // server of ".", "localhost" or this machine's name, either slash, any case); any other
    // namespace fails with WBEM_E_INVALID_NAMESPACE. A user or password given for this local
    // connection fails with WBEM_E_LOCAL_CREDENTIALS, as it does elsewhere. Locale, authority,
    // flags and context are accepted and ignored.
    virtual HRESULT ConnectServer(const BSTR networkResource, const BSTR user, const BSTR password, const BSTR locale,
                                  LONG securityFlags, const BSTR authority, IWbemContext* context,
                                  IWbemServices** services) = 0;

protected:
    ~IWbemLocator() = default;
};
