/*
 * Implements the VARIANT lifetime functions. IsKnownType decides which payload kinds are accepted.
 * VariantClear releases what a VARIANT owns and resets it. VariantCopy clears the destination,
 * then gives it its own copy of the source's string or one more reference to its interface.
 */
#include "platform/com/Variant.h"

#include <cstring>

#include "platform/com/Bstr.h"

namespace {

// Any VT_BYREF value passes, since its payload is not owned. Bare VT_VARIANT, VT_ARRAY and
// unlisted kinds fail with DISP_E_BADVARTYPE in both callers.
bool IsKnownType(VARTYPE vt) {
    if (vt & VT_BYREF) return true;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (v == nullptr) return;
    std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    if (!IsKnownType(v->vt)) return DISP_E_BADVARTYPE;
    switch (v->vt) {
    case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
    case VT_DISPATCH:
        if (v->pdispVal) v->pdispVal->Release();
        break;
    case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
    default:
        break;
    }
    std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    // Copying onto itself would first clear, and so free, the very payload that is to be copied.
    if (dest == src) return S_OK;
    // Checked before clearing, so a bad source leaves dest as it was.
    if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    // After the byte copy dest shares src's pointers; the switch then gives dest its own string or
    // reference.
    std::memcpy(static_cast<void*>(dest), src, sizeof(VARIANT));
    switch (src->vt) {
    case VT_BSTR:
        if (src->bstrVal != nullptr) {
            dest->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (dest->bstrVal == nullptr) {
                // Resets dest so it no longer holds src's string pointer, which a later clear of
                // dest would free a second time.
                VariantInit(dest);
                return E_OUTOFMEMORY;
            }
        }
        break;
    case VT_DISPATCH:
        if (dest->pdispVal) dest->pdispVal->AddRef();
        break;
    case VT_UNKNOWN:
        if (dest->punkVal) dest->punkVal->AddRef();
        break;
    default:
        break;
    }
    return S_OK;
}
