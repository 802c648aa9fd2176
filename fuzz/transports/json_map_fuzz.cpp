// Event records, dictionaries and settings reach the transports as JSON text from the script: the
// conversion to a map must refuse or accept any text cleanly, and an accepted map written back as
// JSON must read back to the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/updater/FuzzSandbox.h"
#include "platform/text/Utf.h"
#include "transports/TLJsonParser.h"

using Zentra::Analytics::CTLJsonParser;
using Zentra::Analytics::WStringMap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Lodestar::Fuzz::EnterSandbox("json_map_fuzz");  // diagnostics stay out of the machine's folders
    const std::wstring json = Lodestar::Text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    WStringMap map{{L"untouched", L"x"}};
    if (!CTLJsonParser::ConvertJsonWStringToMap(json, map)) return 0;
    map.erase(L"untouched");
    std::wstring written;
    CTLJsonParser::ConvertMapToJsonWString(map, written);
    WStringMap back;
    if (!CTLJsonParser::ConvertJsonWStringToMap(written, back) || back != map) std::abort();
    return 0;
}
