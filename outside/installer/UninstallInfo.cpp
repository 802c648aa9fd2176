/*
 * Parses the uninstall file line by line into entries and checks each one as it is read. The text
 * is decoded from UTF-8 and placeholders in each value are expanded. Filesystem paths are turned
 * into POSIX form and validated by SafePath. Registry specifications are split into a short root,
 * a key and a value name. The first bad entry stops parsing, and its message with the line number
 * goes into ParseResult::error.
 */
#include "outside/installer/UninstallInfo.h"

#include <cwctype>

#include "platform/files/FilePath.h"
#include "platform/files/KnownFolders.h"
#include "platform/text/Utf.h"
#include "support/placeholders/CommonReplacements.h"

namespace Vx {
namespace {

// Trimming also removes the CR of a CR LF line ending, since iswspace accepts it.
std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && std::iswspace(static_cast<wint_t>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::iswspace(static_cast<wint_t>(s.back()))) s.remove_suffix(1);
    return s;
}

std::wstring Lower(std::wstring_view s) {
    std::wstring out(s);
    for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// Case-insensitive; returns the short root name stored in entries, or nothing for an unknown root.
std::optional<std::wstring> ShortRoot(std::wstring_view root) {
    const std::wstring r = Lower(root);
    if (r == L"hklm" || r == L"hkey_local_machine") return L"HKLM";
    if (r == L"hkcu" || r == L"hkey_current_user") return L"HKCU";
    if (r == L"hkcr" || r == L"hkey_classes_root") return L"HKCR";
    if (r == L"hku" || r == L"hkey_users") return L"HKU";
    return std::nullopt;
}

// The checked POSIX path, or an error text.
std::optional<std::string> SafePath(const std::string& path, std::string& error) {
    if (path.empty() || path[0] != '/') {
        error = "not an absolute path: " + path;
        return std::nullopt;
    }
    // Walks each component between slashes; empty components from repeated or trailing slashes are
    // allowed but do not count, so for "/" the only component is empty, any stays false and the
    // path is refused.
    std::size_t start = 1;
    bool any = false;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") {
            error = "relative component in: " + path;
            return std::nullopt;
        }
        any = any || !part.empty();
        start = end + 1;
    }
    if (!any) {
        error = "refusing the root folder";
        return std::nullopt;
    }
    const std::string root = Lodestar::Files::SandboxRoot();
    // The path must lie strictly below the sandbox root: with root "/sb", "/sb/x" passes, while
    // "/sb" itself and "/sbx/y" are refused.
    if (!root.empty() && (path.size() <= root.size() + 1 || path.compare(0, root.size() + 1, root + "/") != 0)) {
        error = "outside LODESTAR_ROOT: " + path;
        return std::nullopt;
    }
    // Trailing slashes are dropped only after the checks, and at least one character is always
    // kept.
    std::string clean = path;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    return clean;
}

}  // namespace

ParseResult ParseUninstallInfo(std::string_view text) {
    ParseResult result;
    // A UTF-8 byte-order mark is skipped before decoding.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const auto wide = Lodestar::Text::TryUtf8ToWide(text);
    if (!wide) {
        result.error = "the file is not UTF-8 text";
        return result;
    }
    Mantle::CommonReplacements replacements;
    bool inSection = false;
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < wide->size()) {
        std::size_t end = wide->find(L'\n', start);
        if (end == std::wstring::npos) end = wide->size();
        const std::wstring_view line = Trim(std::wstring_view(*wide).substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        if (line[0] == L'[') {
            // Any bracketed line switches sections; only "[uninstall]", in any letter case, turns
            // entry reading on.
            inSection = Lower(line) == L"[uninstall]";
            continue;
        }
        if (!inSection) continue;
        const std::size_t eq = line.find(L'=');
        if (eq == std::wstring_view::npos) continue;
        const std::wstring key = Lower(Trim(line.substr(0, eq)));
        std::wstring value(Trim(line.substr(eq + 1)));
        // Placeholders are expanded before validation, so the path checks apply to the expanded
        // text.
        replacements.Expand(value);
        const std::string where = " (line " + std::to_string(lineNumber) + ")";
        UninstallEntry entry{};
        if (key == L"file" || key == L"folder" || key == L"tree") {
            entry.kind = key == L"file" ? EntryKind::File : key == L"folder" ? EntryKind::Folder : EntryKind::Tree;
            std::string error;
            const auto path = SafePath(Lodestar::Files::ToPosixPath(value), error);
            if (!path) {
                result.error = error + where;
                return result;
            }
            entry.path = *path;
        } else if (key == L"registrykey" || key == L"registryvalue") {
            entry.kind = key == L"registrykey" ? EntryKind::RegistryKey : EntryKind::RegistryValue;
            if (entry.kind == EntryKind::RegistryValue) {
                // The last '|' separates the name: "HKLM\Software\X|Name" gives valueName "Name"
                // and leaves "HKLM\Software\X" to be split.
                const std::size_t bar = value.rfind(L'|');
                if (bar == std::wstring::npos) {
                    result.error = "a registry value needs '|' before its name" + where;
                    return result;
                }
                entry.valueName = value.substr(bar + 1);
                value.resize(bar);
            }
            // The text before the first backslash is the root; trailing backslashes are stripped
            // from the rest, so "HKCU\" or a bare "HKCU" leaves an empty key and is refused.
            const std::size_t slash = value.find(L'\\');
            const auto root = ShortRoot(value.substr(0, slash));
            std::wstring subKey = slash == std::wstring::npos ? std::wstring() : value.substr(slash + 1);
            while (!subKey.empty() && subKey.back() == L'\\') subKey.pop_back();
            if (!root || subKey.empty()) {
                result.error = "a registry entry needs a root and a key below it" + where;
                return result;
            }
            entry.root = *root;
            entry.key = subKey;
        } else {
            // Unknown keys are skipped without adding an entry.
            continue;
        }
        result.entries.push_back(std::move(entry));
    }
    return result;
}

}  // namespace Vx
