// BSTR: length-prefixed, NUL-terminated wide strings owned by whoever allocated them.
//
// Layout as Automation defines it: a 32-bit byte count sits just before the characters, and a NUL
// follows them; the text may itself hold NULs. A null BSTR is a valid empty string for every
// reader (SysStringLen gives 0). Allocation failure returns null. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/ComTypes.h"

BSTR SysAllocString(const OLECHAR* text);                  // null text gives null
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // null text gives `length` zeroed chars
void SysFreeString(BSTR bstr);                             // null is ignored
UINT SysStringLen(BSTR bstr);                              // characters, embedded NULs included
UINT SysStringByteLen(BSTR bstr);
// Replaces *bstr with a copy of `text`; FALSE (and *bstr unchanged) on allocation failure.
BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text);

namespace Lodestar::Com {

// Owns one BSTR; frees it when destroyed.
class BStr {
public:
    BStr() = default;
    explicit BStr(std::wstring_view text) : p_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~BStr() { SysFreeString(p_); }
    BStr(const BStr&) = delete;
    BStr& operator=(const BStr&) = delete;
    BStr(BStr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    BStr& operator=(BStr&& o) noexcept {
        if (this != &o) {
            SysFreeString(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    BSTR get() const { return p_; }
    BSTR* put() {
        SysFreeString(p_);
        p_ = nullptr;
        return &p_;
    }
    BSTR release() {
        BSTR p = p_;
        p_ = nullptr;
        return p;
    }
    std::wstring_view view() const { return p_ ? std::wstring_view(p_, SysStringLen(p_)) : std::wstring_view(); }

private:
    BSTR p_ = nullptr;
};

}  // namespace Lodestar::Com
