// Version resources are read from downloaded files before they are trusted: the PE walk and the
// lookups in the version block must stay inside the bytes they are given, whatever those are.
// The first byte chooses whether the rest is a whole image or a version block on its own.
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <span>
#include <string>

#include "platform/version/PeVersionResource.h"

namespace {

void Query(std::span<const std::uint8_t> block) {
    (void)Lodestar::Version::QueryVersionValue(block, L"\\");
    const auto translations = Lodestar::Version::QueryTranslations(block);
    (void)Lodestar::Version::QueryVersionString(block, L"\\StringFileInfo\\040904b0\\FileVersion");
    for (const auto& [language, codePage] : translations) {
        wchar_t path[64];
        std::swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", language, codePage);
        (void)Lodestar::Version::QueryVersionString(block, path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] & 1) {
        Query(rest);
    } else if (const auto block = Lodestar::Version::ExtractVersionResource(rest)) {
        Query(*block);
    }
    return 0;
}
