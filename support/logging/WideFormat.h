// Type-safe printf-style formatting of wide format strings.
//
// The system's diagnostic texts are printf formats ("%s", "%d", "0x%08X"); they are formatted
// with libfmt's printf, which checks every argument's type: a narrow string given to a wide format
// does not compile, and a mismatch that only shows at run time (for example "%d" given text)
// yields the format text followed by " [bad format arguments]" instead of undefined behaviour.
// A null wide C string prints as "(null)". Never throws.
#pragma once

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace Lodestar::Logging {

namespace detail {

template <class T>
decltype(auto) PrintfArg(const T& v) {
    if constexpr (std::is_same_v<T, const wchar_t*> || std::is_same_v<T, wchar_t*>) {
        return v != nullptr ? static_cast<const wchar_t*>(v) : L"(null)";
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<std::underlying_type_t<T>>(v);
    } else {
        return (v);
    }
}

}  // namespace detail

template <class... Args>
std::wstring FormatWide(std::wstring_view format, const Args&... args) {
    try {
        if constexpr (sizeof...(Args) == 0) {
            return fmt::sprintf(format);
        } else {
            return fmt::sprintf(format, detail::PrintfArg(args)...);
        }
    } catch (...) {
        try {
            return std::wstring(format) + L" [bad format arguments]";
        } catch (...) {
            return std::wstring();
        }
    }
}

}  // namespace Lodestar::Logging
