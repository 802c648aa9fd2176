/*
 * Parses and formats the braced GUID text and hashes GUIDs. ParseGuid checks the length and
 * punctuation once, then reads each field with ReadHex at fixed offsets. The Windows-named
 * wrappers at the end check their pointers first and differ in which error they return.
 */
#include "platform/com/Guid.h"

#include <cwchar>

namespace Lodestar::Com {
namespace {

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Has no bounds check of its own; ParseGuid's 38-character test keeps every pos+digits inside the
// text. The most significant digit comes first, so "1A" gives 0x1A.
bool ReadHex(std::wstring_view s, size_t pos, size_t digits, std::uint64_t& out) {
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int v = HexValue(s[pos + i]);
        if (v < 0) return false;
        out = (out << 4) | static_cast<unsigned>(v);
    }
    return true;
}

}  // namespace

std::optional<GUID> ParseGuid(std::wstring_view s) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (s.size() != 38 || s[0] != L'{' || s[37] != L'}' || s[9] != L'-' || s[14] != L'-' || s[19] != L'-' ||
        s[24] != L'-') {
        return std::nullopt;
    }
    GUID g{};
    std::uint64_t v;
    if (!ReadHex(s, 1, 8, v)) return std::nullopt;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(s, 10, 4, v)) return std::nullopt;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(s, 15, 4, v)) return std::nullopt;
    g.Data3 = static_cast<std::uint16_t>(v);
    // Offsets of the eight Data4 bytes: two before the dash at 24, six after it.
    static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(s, kBytePos[i], 2, v)) return std::nullopt;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

std::wstring FormatGuid(REFGUID g) {
    wchar_t buf[40];
    // The 38 characters plus the NUL fit in the 40-wide buffer.
    std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
                  g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::size_t GuidHash::operator()(const GUID& g) const noexcept {
    std::size_t h = g.Data1;
    // Mixes the fields with multiplier 31, wrapping in size_t; for example, Data1 1 and Data2 2
    // give 33 after this step.
    h = h * 31 + g.Data2;
    h = h * 31 + g.Data3;
    for (auto b : g.Data4) h = h * 31 + b;
    return h;
}

}  // namespace Lodestar::Com

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (clsid == nullptr) return E_INVALIDARG;
    if (text == nullptr) return CO_E_CLASSSTRING;
    auto g = Lodestar::Com::ParseGuid(text);
    if (!g) return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (iid == nullptr || text == nullptr) return E_INVALIDARG;
    auto g = Lodestar::Com::ParseGuid(text);
    if (!g) return E_INVALIDARG;
    *iid = *g;
    return S_OK;
}

// Needs room for 39 characters including the NUL; otherwise it returns 0 and leaves the buffer
// untouched.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity) {
    if (buffer == nullptr || capacity < 39) return 0;
    const std::wstring s = Lodestar::Com::FormatGuid(guid);
    std::wmemcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size() + 1);
}
