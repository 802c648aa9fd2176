// URLs come from update files, the registry and scripts: splitting one must answer on any text, and
// the parts it gives must be sound (a host without separators or blanks, a path that starts with
// '/' and carries no fragment). The URL a request builds again from those parts must never name
// another host, port or path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/Url.h"
#include "platform/text/Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Lodestar::Http::CrackUrl;
    const std::wstring url = Lodestar::Text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto parts = CrackUrl(url);
    if (!parts) return 0;
    if (parts->scheme != L"http" && parts->scheme != L"https") std::abort();
    if (parts->host.empty() || parts->host.find_first_of(L"/\\@# \t\r\n") != std::wstring::npos) std::abort();
    if (parts->path.empty() || parts->path.front() != L'/' || parts->path.find(L'#') != std::wstring::npos) {
        std::abort();
    }

    // As HttpRequest puts it together for the connection.
    const std::wstring host = parts->host.find(L':') != std::wstring::npos ? L"[" + parts->host + L"]" : parts->host;
    const std::wstring port = parts->port != 0 ? L":" + std::to_wstring(parts->port) : std::wstring();
    const auto again = CrackUrl(parts->scheme + L"://" + host + port + parts->path);
    if (again && (again->host != parts->host || again->port != parts->port || again->path != parts->path)) std::abort();
    return 0;
}
