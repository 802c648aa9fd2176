// The Halyard stand-in's readers of outside text: the administrator's config.json (looked up in
// both sections) and the event documents scripts report. An accepted event must come out as one
// line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "outside/halyard/store/HalyardStore.h"
#include "platform/text/Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::wstring value;
    Lodestar::Halyard::LookUp(text, Lodestar::Halyard::kPoliciesSection, L"app", L"item", value);
    Lodestar::Halyard::LookUp(text, Lodestar::Halyard::kCacheSection, L"app", L"service", value);

    std::string line;
    if (SUCCEEDED(Lodestar::Halyard::EventLine(Lodestar::Text::Utf8ToWide(text), line)) &&
        line.find_first_of("\r\n") != std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
