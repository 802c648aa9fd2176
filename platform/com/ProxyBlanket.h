// CoSetProxyBlanket: the authentication settings a caller asks for on an interface proxy.
//
// Every object of this runtime lives in the caller's process and is called directly with the
// caller's own identity, so there is no proxy to configure: the call checks its arguments (a
// non-null object, known service, level and impersonation values) and accepts them. Any thread;
// no state.
#pragma once

#include "platform/com/Unknown.h"

using RPC_AUTH_IDENTITY_HANDLE = void*;

inline constexpr DWORD RPC_C_AUTHN_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHN_GSS_NEGOTIATE = 9;
inline constexpr DWORD RPC_C_AUTHN_GSS_KERBEROS = 16;
inline constexpr DWORD RPC_C_AUTHN_DEFAULT = 0xFFFFFFFF;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;
inline constexpr DWORD RPC_C_AUTHZ_NAME = 1;
inline constexpr DWORD RPC_C_AUTHZ_DCE = 2;
inline constexpr DWORD RPC_C_AUTHZ_DEFAULT = 0xFFFFFFFF;

inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_INTEGRITY = 5;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_PRIVACY = 6;

inline constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_IMP_LEVEL_ANONYMOUS = 1;
inline constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_DELEGATE = 4;

inline constexpr DWORD EOAC_NONE = 0;

// E_INVALIDARG for a null object or a value outside the lists above; S_OK otherwise.
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* serverPrincipalName,
                          DWORD authnLevel, DWORD impersonationLevel, RPC_AUTH_IDENTITY_HANDLE authInfo,
                          DWORD capabilities);
