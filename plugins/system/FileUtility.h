// CFileUtility: reads a whole text file into a wide string.
//
// ReadFile(path) reads a regular file in one piece (path Windows- or POSIX-style) and converts its
// bytes from UTF-8: invalid sequences become U+FFFD, a byte-order mark stays as a leading U+FEFF,
// and everything after the first NUL byte is dropped. Any failure (empty path, file missing or
// unreadable, short read) gives an empty string, with a level-4 diagnostic where it is not an
// ordinary open failure. Static and stateless: any thread; nothing is thrown to the caller.
#pragma once

#include <string>

namespace Zentra::Analytics {

class CFileUtility {
public:
    static std::wstring ReadFile(const wchar_t* path);
};

}  // namespace Zentra::Analytics
