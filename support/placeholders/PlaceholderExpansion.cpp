/*
 * Implements the single-pass placeholder scan and the value producers that the expander tables
 * call. ExpandPlaceholders walks a moved-out copy of the text, calling PlaceholderEnd at each '$'
 * and lookup for each match, so inserted values are never rescanned.
 */
#include "support/placeholders/PlaceholderExpansion.h"

#include <cstddef>

#include "platform/com/ComRuntime.h"

namespace Mantle::Detail {
namespace {

// The end (one past the ')') of the placeholder "$(" [^$()]+ ")" starting at `at`, or npos. A
// scanner rather than a regular expression: std::regex recurses once per character of a match and
// overflows the stack on a long key.
std::size_t PlaceholderEnd(const std::wstring& text, std::size_t at) {
    if (at + 1 >= text.size() || text[at] != L'$' || text[at + 1] != L'(') return std::wstring::npos;
    std::size_t end = at + 2;
    while (end < text.size() && text[end] != L'$' && text[end] != L'(' && text[end] != L')') ++end;
    // Examples: "$(A)" at 0 stops on ')' at 3 and returns 4. "$()" has an empty key and "$(a$(b)"
    // stops on the inner '$', so both return npos.
    if (end == at + 2 || end == text.size() || text[end] != L')') return std::wstring::npos;
    return end + 1;
}

}  // namespace

PlaceholderCounts ExpandPlaceholders(std::wstring& text,
                                     const std::function<std::wstring(const std::wstring& key)>& lookup) {
    PlaceholderCounts counts;
    const std::wstring source = std::move(text);
    text.clear();
    std::size_t copied = 0;  // source[0, copied) is in `text` already
    for (std::size_t at = source.find(L'$'); at != std::wstring::npos; at = source.find(L'$', at)) {
        const std::size_t end = PlaceholderEnd(source, at);
        if (end == std::wstring::npos) {
            // A '$' that starts no placeholder is skipped by one, so "$(a$(b)" still matches the
            // inner "$(b)".
            ++at;
            continue;
        }
        ++counts.found;
        const std::wstring key = source.substr(at, end - at);
        std::wstring value = lookup(key);
        // An empty value keeps the key, so the placeholder counts as found but not replaced.
        if (value.empty()) value = key;
        if (value != key) ++counts.replaced;
        // Copies the unmatched text between the previous match and this one before appending the
        // value.
        text.append(source, copied, at - copied);
        text.append(value);
        copied = at = end;
    }
    // Appends the tail after the last match, or the whole text when nothing matched.
    text.append(source, copied, std::wstring::npos);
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
    // Freed on every path: CoTaskMemFree accepts null, and the callee's buffer is the caller's to
    // free even when the call fails.
    CoTaskMemFree(path);
    return value;
}

}  // namespace Mantle::Detail
