// The uninstall information file ("vxtrellis.inf") that the installer stand-in VxInst reads when
// it is asked to uninstall, and the checks every entry must pass before anything is removed.
//
// Format: UTF-8 text (a byte-order mark is allowed), lines ending in LF or CR LF. Blank lines and
// lines starting with ';' or '#' are ignored. The section "[Uninstall]" holds the entries, one per
// line, carried out in the order written:
//
//   File=<path>                    the file (or symbolic link) is deleted
//   Folder=<path>                  the folder is removed if it is empty
//   Tree=<path>                    the folder is removed with everything in it
//   RegistryKey=<root>\<key>       the key is deleted with all its subkeys and values
//   RegistryValue=<root>\<key>|<name>   the value is deleted
//
// Paths are Windows- or POSIX-style and may use $(...) placeholders (CommonReplacements, for
// example "$(FOLDERID_ProgramFilesCommon)\Veltra\Trellis\appregistry.dat"). Roots are HKLM, HKCU,
// HKCR, HKU or their long names. Something that is already gone counts as removed. Other sections
// and unknown keys are ignored.
//
// Refused (the whole file, before anything is removed): an entry whose path, once expanded, is not
// absolute, contains a "." or ".." component, is "/" itself, or lies outside LODESTAR_ROOT when
// that is set; a registry entry without a known root, without a key below the root, or a value
// entry without '|'. Pure parse and checks; nothing throws but std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vx {

enum class EntryKind { File, Folder, Tree, RegistryKey, RegistryValue };

struct UninstallEntry {
    EntryKind kind;
    std::string path;        // File, Folder, Tree: the absolute POSIX path
    std::wstring root;       // registry entries: "HKLM", "HKCU", "HKCR" or "HKU"
    std::wstring key;        // registry entries: the key below the root
    std::wstring valueName;  // RegistryValue
};

struct ParseResult {
    std::vector<UninstallEntry> entries;
    std::string error;  // empty when the file is acceptable
};

// Parses the text of an information file, expanding placeholders as it goes.
ParseResult ParseUninstallInfo(std::string_view text);

}  // namespace Vx
