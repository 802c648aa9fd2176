/*
 * Implements the BSTR allocator as one malloc block: a 32-bit byte count, then the characters,
 * then a NUL, with the BSTR pointing at the first character. SysAllocStringLen is the one place
 * that builds a block, and SysAllocString and SysReAllocString go through it. Header steps back
 * from a BSTR to the count that SysStringByteLen reads and to the block start that SysFreeString
 * frees.
 */
#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

namespace {

constexpr size_t kPrefix = sizeof(std::uint32_t);
static_assert(alignof(OLECHAR) <= kPrefix, "characters must stay aligned after the prefix");

std::uint32_t* Header(BSTR b) { return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(b) - kPrefix); }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // The largest length whose byte count, with the prefix added, still fits in 32 bits; the final
    // -1 keeps one character for the terminator.
    constexpr UINT kMaxChars = (std::numeric_limits<std::uint32_t>::max() - kPrefix) / sizeof(OLECHAR) - 1;
    if (length > kMaxChars) return nullptr;
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    const auto byteLen = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteLen, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (text != nullptr) {
        std::memcpy(chars, text, bytes);
    } else {
        std::memset(chars, 0, bytes);
    }
    // The terminator lies past the counted bytes, so SysStringLen does not include it.
    chars[length] = L'\0';
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR bstr) {
    if (bstr != nullptr) std::free(Header(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
    if (bstr == nullptr) return 0;
    std::uint32_t n;
    std::memcpy(&n, Header(bstr), kPrefix);
    return n;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text) {
    if (bstr == nullptr) return FALSE;
    BSTR fresh = nullptr;
    if (text != nullptr) {
        fresh = SysAllocString(text);
        if (fresh == nullptr) return FALSE;
    }
    SysFreeString(*bstr);
    *bstr = fresh;
    return TRUE;
}
