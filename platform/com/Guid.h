// GUIDs (class and interface ids): layout, comparison, text form.
//
// Text form is the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": parsing accepts either
// case and requires the braces (as CLSIDFromString does for a CLSID text); formatting gives the
// braced upper-case form. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/ComTypes.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }

namespace Lodestar::Com {

// Parses the braced text form; std::nullopt on anything else.
std::optional<GUID> ParseGuid(std::wstring_view text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::wstring FormatGuid(REFGUID guid);

struct GuidHash {
    std::size_t operator()(const GUID& g) const noexcept;
};

}  // namespace Lodestar::Com

// Windows-named wrappers for the system's code.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);  // CO_E_CLASSSTRING on bad text
HRESULT IIDFromString(LPCOLESTR text, IID* iid);        // E_INVALIDARG on bad text
// Writes the braced form (38 characters and a NUL); returns the characters written including
// the NUL, or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity);
