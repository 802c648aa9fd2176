// CrackUrl: splits an absolute http or https URL into scheme, host, port and path (the role of
// WinHttpCrackUrl), for callers that keep URLs as text and open connections and requests from them.
//
// "https://host:8443/a/b?q=1#f" gives scheme "https", host "host", port 8443, path "/a/b?q=1"
// (the fragment is not sent). A missing path is "/"; a missing port is 0 (the caller picks 443 or
// 80); an IPv6 literal "[::1]" gives the host "::1"; user information ("user@") is refused.
// Pure; any thread. Failure: nothing (and no last error) for text that is not such a URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Lodestar::Http {

struct UrlParts {
    std::wstring scheme;  // "http" or "https", lower case
    std::wstring host;
    std::uint16_t port = 0;
    std::wstring path;  // starts with '/', with the query
    bool Secure() const { return scheme == L"https"; }
};

std::optional<UrlParts> CrackUrl(std::wstring_view url);

}  // namespace Lodestar::Http
