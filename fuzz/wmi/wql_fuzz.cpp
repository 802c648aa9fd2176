// WQL text comes from scripts: parsing must never crash or hang on any text, and a query that
// parses must bind and run (here against a machine with nothing to read, so only the classes that
// always answer produce objects) without fault. LIKE patterns are matched against the query itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/text/Utf.h"
#include "platform/wmi/QueryEngine.h"
#include "platform/wmi/Wql.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::wstring text = Lodestar::Text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto query = Lodestar::Wmi::ParseWql(text);
    Lodestar::Wmi::WqlLikePattern(text).Matches(text);
    if (!query) return 0;
    static const Lodestar::Wmi::SystemRoots nowhere{"/nonexistent/proc", "/nonexistent/sys", "/nonexistent/etc"};
    std::shared_ptr<const Lodestar::Wmi::QueryResult> result;
    Lodestar::Wmi::RunQuery(text, nowhere, result);
    return 0;
}
