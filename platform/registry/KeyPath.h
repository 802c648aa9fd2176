// Key paths: splitting a subkey text into names, the case folding that makes key and value names
// case-insensitive (while the registry keeps the case they were created with), and the 32-bit
// registry view.
//
// A path is a list of key names below a hive's root. Names compare after folding (simple Unicode
// upper case, as the registry compares names). The 32-bit view is a separate subtree, as WOW64
// keeps it: HKEY_LOCAL_MACHINE\SOFTWARE\X seen through KEY_WOW64_32KEY is stored as
// SOFTWARE\WOW6432Node\X; in HKEY_CLASSES_ROOT every key of the 32-bit view lives under
// WOW6432Node; HKEY_CURRENT_USER and HKEY_USERS are shared by both views. This process is 64-bit,
// so without a view flag the 64-bit view is used.
//
// Pure functions, any thread; nothing throws but bad_alloc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/HiveFiles.h"

namespace Lodestar::Registry {

inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
// How deeply keys nest below a hive's root, as on Windows.
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr const wchar_t* kWow64Node = L"WOW6432Node";

using KeyPath = std::vector<std::wstring>;

// Upper-cased copy of `name` for comparisons.
std::wstring FoldCase(std::wstring_view name);

// Appends the names of `subKey` to `path`. One trailing backslash is allowed; a leading one, an
// empty name inside ("A\\B") gives ERROR_BAD_PATHNAME, a name longer than 255 characters or a path
// deeper than kMaxKeyDepth names ERROR_INVALID_PARAMETER. Returns ERROR_SUCCESS otherwise.
DWORD AppendSubKey(KeyPath& path, std::wstring_view subKey);

// `path` as it is stored for `view` (KEY_WOW64_32KEY moves it into the 32-bit subtree; any other
// value leaves it alone). A path already inside the 32-bit subtree stays as it is.
KeyPath ApplyView(Hive hive, KeyPath path, REGSAM view);

// Names joined with backslashes.
std::wstring JoinPath(const KeyPath& path);
// The folded, joined path in UTF-8: the form the databases index keys by.
std::string StorageKey(const KeyPath& path);

}  // namespace Lodestar::Registry
