/*
 * Splits an http or https URL by scanning its text. The scheme before the first "://" is
 * lower-cased and checked, the fragment is dropped, and the authority runs to the first '/' or
 * '?'. Host and port are then split and validated, and any malformed piece returns nothing.
 */
#include "platform/http/Url.h"

#include <cwctype>

namespace Lodestar::Http {

std::optional<UrlParts> CrackUrl(std::wstring_view url) {
    UrlParts parts;
    const auto colon = url.find(L"://");
    // A position of 0 means an empty scheme, as in "://host".
    if (colon == std::wstring_view::npos || colon == 0) return std::nullopt;
    for (wchar_t c : url.substr(0, colon)) parts.scheme.push_back(static_cast<wchar_t>(std::towlower(c)));
    if (parts.scheme != L"http" && parts.scheme != L"https") return std::nullopt;

    std::wstring_view rest = url.substr(colon + 3);
    const auto fragment = rest.find(L'#');
    if (fragment != std::wstring_view::npos) rest = rest.substr(0, fragment);
    const auto pathStart = rest.find_first_of(L"/?");
    std::wstring_view authority = rest.substr(0, pathStart);
    if (pathStart == std::wstring_view::npos) {
        parts.path = L"/";
    } else {
        parts.path = rest.substr(pathStart);
        if (parts.path.front() == L'?') parts.path.insert(parts.path.begin(), L'/');
    }
    // An '@' anywhere in the authority means user information, which is refused.
    if (authority.empty() || authority.find(L'@') != std::wstring_view::npos) return std::nullopt;

    std::wstring_view portText;
    // For "[::1]:8080" the host is "::1" and the port text is "8080". "[]" is refused because
    // close == 1, and "[::1]:" is refused for its empty port.
    if (authority.front() == L'[') {
        const auto close = authority.find(L']');
        if (close == std::wstring_view::npos || close == 1) return std::nullopt;
        parts.host = authority.substr(1, close - 1);
        std::wstring_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != L':') return std::nullopt;
            portText = after.substr(1);
            if (portText.empty()) return std::nullopt;
        }
    } else {
        const auto portColon = authority.rfind(L':');
        if (portColon != std::wstring_view::npos) {
            portText = authority.substr(portColon + 1);
            authority = authority.substr(0, portColon);
            if (portText.empty()) return std::nullopt;
        }
        parts.host = authority;
    }
    if (parts.host.empty()) return std::nullopt;
    for (wchar_t c : parts.host) {
        // Control characters, space, slashes and DEL are refused in the host.
        if (c <= L' ' || c == L'/' || c == L'\\' || c == 0x7F) return std::nullopt;
    }
    if (!portText.empty()) {
        // A limit of five digits keeps the value far below uint32 overflow: "99999" passes the
        // loop and then fails the 65535 check, and "0" is refused.
        if (portText.size() > 5) return std::nullopt;
        std::uint32_t port = 0;
        for (wchar_t c : portText) {
            if (c < L'0' || c > L'9') return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(c - L'0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
        parts.port = static_cast<std::uint16_t>(port);
    }
    return parts;
}

}  // namespace Lodestar::Http
