// The Windows scalar types and HRESULT / Win32 result codes the system is written against.
//
// Values are the Windows numbers, so results read the same in diagnostics, tests and peers.
// Header-only constants; no state, usable from any thread.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = std::int32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using MEMBERID = DISPID;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SCODE = std::int32_t;
using HRESULT = std::int32_t;
using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using DATE = double;

#ifndef TRUE
// Defined only when absent, so an earlier definition from another header takes precedence.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// VARIANT_TRUE is -1 (all bits set), unlike TRUE, which is 1.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Tests only the sign bit, so S_FALSE (1) counts as success, as does any positive code.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Reinterprets the unsigned Windows number as signed. For example, 0x80004005 becomes a negative
// value, so FAILED holds for every constant built this way with its top bit set.
constexpr HRESULT MakeHResult(std::uint32_t v) { return static_cast<HRESULT>(v); }

// Win32 error codes the system names.
inline constexpr DWORD ERROR_SUCCESS = 0;
// Values are the Win32 numbers, listed out of numeric order; SystemMessage.cpp switches on these
// names.
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
inline constexpr DWORD ERROR_INVALID_HANDLE_STATE = 1609;
inline constexpr DWORD ERROR_INSTALL_FAILURE = 1603;
inline constexpr DWORD ERROR_INVALID_STATE = 5023;
inline constexpr DWORD ERROR_FUNCTION_FAILED = 1627;

// Zero and values already carrying the top bit pass through unchanged; others keep their low 16
// bits under 0x80070000. For example, ERROR_ACCESS_DENIED (5) becomes 0x80070005 and
// ERROR_INVALID_PARAMETER (87) becomes 0x80070057.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
    return static_cast<HRESULT>(e) <= 0 ? static_cast<HRESULT>(e)
                                        : static_cast<HRESULT>((e & 0x0000FFFFu) | 0x80070000u);
}

// A success code distinct from S_OK; CoInitializeEx returns it for a repeated call in the same
// mode.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
// These three 0x8007 codes equal HRESULT_FROM_WIN32 of ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE
// and ERROR_OUTOFMEMORY (14 is 0xE).
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
// Equal to HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), since 87 is 0x57.
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
// CoInitializeEx returns this for a call in the thread's other apartment mode.
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);
// CoGetClassObject, and through it CoCreateInstance, return this when the calling thread's
// initialisation count is zero.
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
// Returned by CoGetClassObject when neither the in-process table nor the resolver knows the class.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000E);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000A);

// Locales and dispatch flags.
inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;
// Each dispatch flag is a distinct bit, so several can be combined in one WORD.
inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 8;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
// Negative DISPIDs are reserved values; DISPID_PROPERTYPUT names the value argument of a property
// put.
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
