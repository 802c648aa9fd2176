/*
 * Loads a file's version resource bytes once and answers string queries by trying each language
 * and code-page pair of its translation table in order.
 */
#include "support/placeholders/FileVersionInfo.h"

#include <cwchar>

#include "platform/files/FilePath.h"
#include "platform/version/PeVersionResource.h"

namespace Mantle {
namespace {

constexpr std::size_t kMaxSubBlock = 260;

}  // namespace

bool FileVersionInfo::Load(const std::wstring& path) {
    if (loaded_) return false;
    auto block = Lodestar::Version::ReadVersionResource(Lodestar::Files::ToPosixPath(path));
    if (!block || block->empty()) return false;
    data_ = std::move(*block);
    loaded_ = true;
    return true;
}

std::wstring FileVersionInfo::GetString(const std::wstring& name) {
    if (!loaded_) return {};
    for (const auto& [language, codePage] : Lodestar::Version::QueryTranslations(data_)) {
        wchar_t hex[9];
        // Each pair becomes eight hex digits; language 0x0409 with code page 0x04B0 gives
        // 040904B0.
        std::swprintf(hex, 9, L"%04X%04X", static_cast<unsigned>(language), static_cast<unsigned>(codePage));
        std::wstring subBlock = L"\\StringFileInfo\\" + std::wstring(hex) + L"\\" + name;
        // An overlong path is cut, not rejected, and the query runs on the cut path.
        if (subBlock.size() > kMaxSubBlock) subBlock.resize(kMaxSubBlock);
        if (auto value = Lodestar::Version::QueryVersionString(data_, subBlock)) return *value;
    }
    return {};
}

}  // namespace Mantle
