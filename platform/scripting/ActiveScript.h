// The Active Scripting contract between a script host and a script engine: the engine
// (IActiveScript, IActiveScriptParse64), the host's site (IActiveScriptSite) and the error record
// the engine reports (IActiveScriptError).
//
// An engine is used from one thread, the thread that called InitNew; it calls the site back on that
// thread. COM reference counting throughout.
#pragma once

#include "platform/com/Unknown.h"

enum SCRIPTSTATE : int {
    SCRIPTSTATE_UNINITIALIZED = 0,
    SCRIPTSTATE_STARTED = 1,
    SCRIPTSTATE_CONNECTED = 2,
    SCRIPTSTATE_DISCONNECTED = 3,
    SCRIPTSTATE_CLOSED = 4,
    SCRIPTSTATE_INITIALIZED = 5,
};

using SCRIPTTHREADID = DWORD;
inline constexpr SCRIPTTHREADID SCRIPTTHREADID_CURRENT = 0xFFFFFFFD;
inline constexpr SCRIPTTHREADID SCRIPTTHREADID_BASE = 0xFFFFFFFE;
inline constexpr SCRIPTTHREADID SCRIPTTHREADID_ALL = 0xFFFFFFFF;

inline constexpr DWORD SCRIPTITEM_ISVISIBLE = 0x2;
inline constexpr DWORD SCRIPTITEM_ISSOURCE = 0x4;
inline constexpr DWORD SCRIPTITEM_GLOBALMEMBERS = 0x8;
inline constexpr DWORD SCRIPTINFO_IUNKNOWN = 0x1;
inline constexpr DWORD SCRIPTINFO_ITYPEINFO = 0x2;
inline constexpr DWORD SCRIPTTEXT_ISVISIBLE = 0x2;
inline constexpr DWORD SCRIPTTEXT_ISEXPRESSION = 0x20;

// An error the engine has already reported to the site through OnScriptError.
inline constexpr HRESULT SCRIPT_E_REPORTED = MakeHResult(0x80020101);

// {DB01A1E3-A42B-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScriptSite{
    0xDB01A1E3, 0xA42B, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// {BB1A2AE1-A4F9-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScript{0xBB1A2AE1, 0xA4F9, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// {C7EF7658-E1EE-480E-97EA-D52CB4D76D17}
inline constexpr IID IID_IActiveScriptParse64{
    0xC7EF7658, 0xE1EE, 0x480E, {0x97, 0xEA, 0xD5, 0x2C, 0xB4, 0xD7, 0x6D, 0x17}};
// {EAE1BA61-A4ED-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScriptError{
    0xEAE1BA61, 0xA4ED, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

struct IActiveScriptError : IUnknown {
    virtual HRESULT GetExceptionInfo(EXCEPINFO* info) = 0;  // the caller frees the BSTRs
    // Line and character position counted from 0.
    virtual HRESULT GetSourcePosition(DWORD* sourceContext, ULONG* line, LONG* charPosition) = 0;
    virtual HRESULT GetSourceLineText(BSTR* line) = 0;

protected:
    ~IActiveScriptError() = default;
};

struct IActiveScriptSite : IUnknown {
    virtual HRESULT GetLCID(LCID* lcid) = 0;
    virtual HRESULT GetItemInfo(LPCOLESTR name, DWORD returnMask, IUnknown** item, ITypeInfo** typeInfo) = 0;
    virtual HRESULT GetDocVersionString(BSTR* version) = 0;
    virtual HRESULT OnScriptTerminate(const VARIANT* result, const EXCEPINFO* exception) = 0;
    virtual HRESULT OnStateChange(SCRIPTSTATE state) = 0;
    virtual HRESULT OnScriptError(IActiveScriptError* error) = 0;
    virtual HRESULT OnEnterScript() = 0;
    virtual HRESULT OnLeaveScript() = 0;

protected:
    ~IActiveScriptSite() = default;
};

struct IActiveScript : IUnknown {
    virtual HRESULT SetScriptSite(IActiveScriptSite* site) = 0;
    virtual HRESULT GetScriptSite(REFIID iid, void** object) = 0;
    virtual HRESULT SetScriptState(SCRIPTSTATE state) = 0;
    virtual HRESULT GetScriptState(SCRIPTSTATE* state) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT AddNamedItem(LPCOLESTR name, DWORD flags) = 0;
    virtual HRESULT GetScriptDispatch(LPCOLESTR itemName, IDispatch** dispatch) = 0;
    virtual HRESULT InterruptScriptThread(SCRIPTTHREADID thread, const EXCEPINFO* info, DWORD flags) = 0;

protected:
    ~IActiveScript() = default;
};

struct IActiveScriptParse64 : IUnknown {
    virtual HRESULT InitNew() = 0;
    virtual HRESULT ParseScriptText(LPCOLESTR code, LPCOLESTR itemName, IUnknown* context, LPCOLESTR delimiter,
                                    ULONGLONG sourceContextCookie, ULONG startingLine, DWORD flags, VARIANT* result,
                                    EXCEPINFO* exception) = 0;

protected:
    ~IActiveScriptParse64() = default;
};
