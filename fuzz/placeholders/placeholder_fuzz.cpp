// Placeholder expansion runs over paths and texts from update files and settings: any text must
// expand without failing, a lookup that knows nothing must leave the text as it was, and every
// known placeholder must be replaced exactly once (inserted values are not scanned again).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text/Utf.h"
#include "support/placeholders/PlaceholderExpansion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring original =
        Lodestar::Text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));

    std::wstring unchanged = original;
    const auto none = Mantle::Detail::ExpandPlaceholders(unchanged, [](const std::wstring&) { return std::wstring(); });
    if (unchanged != original || none.replaced != 0) std::abort();

    // Every key becomes a value that looks like a placeholder again; it must not be expanded.
    std::wstring expanded = original;
    std::uint64_t looked = 0;
    const auto counts = Mantle::Detail::ExpandPlaceholders(expanded, [&](const std::wstring& key) {
        ++looked;
        if (key.size() < 4 || key.compare(0, 2, L"$(") != 0 || key.back() != L')') std::abort();
        return std::wstring(L"$(x)");
    });
    if (counts.found != none.found || looked != counts.found) std::abort();
    return 0;
}
