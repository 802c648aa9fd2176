// VARIANT: the Automation value, with the VT_ kinds the system reads and writes.
//
// A VARIANT owns what it holds: a VT_BSTR its string, VT_UNKNOWN and VT_DISPATCH one reference.
// VariantClear releases that and leaves VT_EMPTY; VariantCopy makes a deep copy (a new BSTR, one
// more reference). By-reference forms (VT_BYREF) are never owned. Not synchronised.
#pragma once

#include "platform/com/Unknown.h"

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        BYTE bVal;
        SHORT iVal;
        USHORT uiVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        INT intVal;
        UINT uintVal;
        VARIANT* pvarVal;
        void* byref;
    };
};

void VariantInit(VARIANT* v);
// Releases the owned payload; DISP_E_BADVARTYPE (and nothing released) for an unknown type.
HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then copies `src` into it deeply. E_OUTOFMEMORY when a string cannot be copied.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

namespace Lodestar::Com {

// Owns one VARIANT and clears it when destroyed.
class Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant& o) {
        VariantInit(this);
        VariantCopy(this, &o);
    }
    Variant& operator=(const Variant& o) {
        if (this != &o) VariantCopy(this, &o);
        return *this;
    }
};

}  // namespace Lodestar::Com
