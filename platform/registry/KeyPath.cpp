/*
 * Splits subkey texts into names, applies the 32-bit view rewrite, and folds names to one case.
 * Folding upper-cases ASCII by hand and every other character with towupper_l in a C.UTF-8 locale
 * created once. StorageKey chains JoinPath, FoldCase and UTF-8 conversion to produce the text the
 * databases index keys by.
 */
#include "platform/registry/KeyPath.h"

#include <locale.h>
#include <wctype.h>

#include "platform/text/Utf.h"

namespace Lodestar::Registry {
namespace {

// The locale is created once, on the first call, and is never freed.
locale_t FoldingLocale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;  // null when the C.UTF-8 locale is missing: ASCII folding only
    }();
    return locale;
}

bool EqualsFolded(std::wstring_view a, std::wstring_view b) { return FoldCase(a) == FoldCase(b); }

}  // namespace

std::wstring FoldCase(std::wstring_view name) {
    std::wstring out(name);
    const locale_t locale = FoldingLocale();
    for (auto& c : out) {
        // Handling ASCII by hand keeps folding correct when the C.UTF-8 locale is missing, and
        // leaves it unaffected by the process's own locale.
        if (c < 0x80) {
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (locale != nullptr) {
            c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), locale));
        }
    }
    return out;
}

DWORD AppendSubKey(KeyPath& path, std::wstring_view subKey) {
    if (subKey.empty()) return ERROR_SUCCESS;
    if (subKey.front() == L'\\') return ERROR_BAD_PATHNAME;
    // Only one trailing backslash is dropped. "A\\" leaves "A\", whose empty last name then fails.
    if (subKey.back() == L'\\') subKey.remove_suffix(1);
    KeyPath added;
    std::size_t start = 0;
    // Using <= lets the name after the last backslash be taken. For "A\B", end goes 1 then 3 (no
    // more backslash), giving A and B, and start reaches 4, which ends the loop.
    while (start <= subKey.size()) {
        const std::size_t end = std::min(subKey.find(L'\\', start), subKey.size());
        const std::wstring_view name = subKey.substr(start, end - start);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        if (path.size() + added.size() >= kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        added.emplace_back(name);
        start = end + 1;
    }
    // Names are gathered in `added` first, so a failure leaves `path` unchanged.
    path.insert(path.end(), added.begin(), added.end());
    return ERROR_SUCCESS;
}

KeyPath ApplyView(Hive hive, KeyPath path, REGSAM view) {
    // Only exactly KEY_WOW64_32KEY among the view bits rewrites the path. KEY_WOW64_64KEY or no
    // flag keeps it.
    if ((view & KEY_WOW64_RES) != KEY_WOW64_32KEY) return path;
    if (hive == Hive::LocalMachine) {
        if (path.empty() || !EqualsFolded(path[0], L"SOFTWARE")) return path;
        // Skipping paths already below WOW6432Node makes applying the view twice harmless.
        if (path.size() >= 2 && EqualsFolded(path[1], kWow64Node)) return path;
        path.insert(path.begin() + 1, kWow64Node);
    } else if (hive == Hive::ClassesRoot) {
        if (path.empty() || EqualsFolded(path[0], kWow64Node)) return path;
        path.insert(path.begin(), kWow64Node);
    }
    return path;
}

std::wstring JoinPath(const KeyPath& path) {
    std::wstring out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += L'\\';
        out += path[i];
    }
    return out;
}

std::string StorageKey(const KeyPath& path) { return Text::WideToUtf8(FoldCase(JoinPath(path))); }

}  // namespace Lodestar::Registry
