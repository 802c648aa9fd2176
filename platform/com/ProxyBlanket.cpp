/*
 * Checks CoSetProxyBlanket's arguments against its header's constants and configures nothing; the
 * principal name, identity handle and capabilities are ignored.
 */
#include "platform/com/ProxyBlanket.h"

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR*, DWORD authnLevel,
                          DWORD impersonationLevel, RPC_AUTH_IDENTITY_HANDLE, DWORD) {
    if (proxy == nullptr) return E_INVALIDARG;
    switch (authnService) {
    case RPC_C_AUTHN_NONE:
    case RPC_C_AUTHN_WINNT:
    case RPC_C_AUTHN_GSS_NEGOTIATE:
    case RPC_C_AUTHN_GSS_KERBEROS:
    case RPC_C_AUTHN_DEFAULT:
        break;
    default:
        return E_INVALIDARG;
    }
    // DCE (2) is the highest accepted value besides DEFAULT; the zero defaults pass every range
    // check.
    if (authzService > RPC_C_AUTHZ_DCE && authzService != RPC_C_AUTHZ_DEFAULT) return E_INVALIDARG;
    if (authnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY) return E_INVALIDARG;
    if (impersonationLevel > RPC_C_IMP_LEVEL_DELEGATE) return E_INVALIDARG;
    return S_OK;
}
