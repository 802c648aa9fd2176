#include "support/placeholders/PlaceholderExpansion.h"

#include <regex>

#include "platform/com/ComRuntime.h"

namespace Mantle::Detail {
namespace {

const std::wregex& PlaceholderExpression() {
    static const std::wregex expression(LR"(\$\([^$()]+\))", std::regex::ECMAScript);
    return expression;
}

}  // namespace

PlaceholderCounts ExpandPlaceholders(std::wstring& text,
                                     const std::function<std::wstring(const std::wstring& key)>& lookup) {
    PlaceholderCounts counts;
    std::wstring rest = std::move(text);
    text.clear();
    std::wsmatch match;
    while (std::regex_search(rest, match, PlaceholderExpression())) {
        ++counts.found;
        const std::wstring key = match.str(0);
        std::wstring value = lookup(key);
        if (value.empty()) value = key;
        if (value != key) ++counts.replaced;
        text.append(match.prefix().first, match.prefix().second);
        text.append(value);
        rest = match.suffix().str();
    }
    text.append(rest);
    return counts;
}

std::wstring SelectPathParts(const Lodestar::Files::PathParts& parts, unsigned mask) {
    std::wstring out;
    if (mask & kAppDrive) out += parts.drive;
    if (mask & kAppDirectory) out += parts.directory;
    if (mask & kAppName) out += parts.name;
    if (mask & kAppExtension) out += parts.extension;
    return out;
}

Lodestar::Files::PathParts ReadExecutablePathParts() {
    const auto path = Lodestar::Files::CurrentExecutablePath();
    return path ? Lodestar::Files::SplitPath(*path) : Lodestar::Files::PathParts{};
}

std::wstring PlatformValue(OSInfoProxy& osInfo) {
    switch (osInfo.GetPlatformKind()) {
    case 0:
        return L"win32";
    case 1:
        return L"x64";
    case 2:
        return L"PlatformUnknown";
    default:
        return {};
    }
}

std::wstring KnownFolderValue(ShlObjAPI& shell, REFGUID folderId) {
    wchar_t* path = nullptr;
    const HRESULT hr = shell.SHGetKnownFolderPath(folderId, 0, nullptr, &path);
    std::wstring value;
    if (SUCCEEDED(hr) && path != nullptr) value = path;
    CoTaskMemFree(path);
    return value;
}

}  // namespace Mantle::Detail
