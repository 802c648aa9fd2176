// The set of registered application codes: wide strings in ordinal order (by UTF-16 code units,
// case-sensitive: "A" before "b"), no duplicates. Plain data.
#pragma once

#include <set>
#include <string>

#include "platform/text/Utf.h"

namespace Zentra::Registrar {

struct OrdinalLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return Lodestar::Text::WideToUtf16(a) < Lodestar::Text::WideToUtf16(b);
    }
};

using AppCodeSet = std::set<std::wstring, OrdinalLess>;

}  // namespace Zentra::Registrar
