// Reading one value of an INI file the way the Windows private-profile functions
// (GetPrivateProfileString) read it.
//
// - The file is UTF-8 (a leading byte-order mark is skipped) or, after its byte-order mark,
//   UTF-16LE. Lines end at LF (a CR before it is dropped).
// - "[Section]" opens a section; its name is the text up to the first ']', without surrounding
//   blanks. "key=value" lines belong to the last section opened: the key is the text before the
//   first '=', the value the rest, both without surrounding blanks; a value in matching double or
//   single quotes loses them. Lines starting with ';' are comments; other lines are ignored.
// - Section and key names compare case-insensitively. The first section of a name and, within it,
//   the first key of a name win; later duplicates are never seen.
//
// Only regular files of at most kMaxProfileBytes are read (a device or a pipe named by an update
// file must not block the reader or feed it without end). Pure file read; any thread; nothing
// throws. The path is a POSIX path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Lodestar::Files {

inline constexpr std::size_t kMaxProfileBytes = 16u << 20;

enum class ProfileRead {
    Found,
    FileUnreadable,  // missing, not a regular file, too large, unreadable, or neither UTF-8 nor UTF-16LE
    NotFound,        // no such section, or no such key in it
};

// Section and key names compare case-insensitively (character by character, towlower).
bool ProfileNamesEqual(std::wstring_view a, std::wstring_view b);
// `text` without surrounding blanks (space, tab, CR).
std::wstring_view TrimProfileBlanks(std::wstring_view text);

// The value as UTF-8 text.
ProfileRead ReadPrivateProfileString(const std::string& posixPath, std::wstring_view section, std::wstring_view key,
                                     std::string& value);

}  // namespace Lodestar::Files
