/*
 * Tests on POSIX whether a path, possibly written Windows-style, names an existing entry that is
 * not a directory.
 */
#include "hostbinding/PathAPI.h"

#include <sys/stat.h>

#include "platform/files/FilePath.h"

namespace Zentra {

bool PathAPI::fileExists(const std::wstring& path) {
    if (path.empty()) return false;
    struct stat info {};
    // stat follows symbolic links, so a link counts when its target exists and is not a directory.
    // A missing entry or a stat error gives false.
    if (::stat(Lodestar::Files::ToPosixPath(path).c_str(), &info) != 0) return false;
    return !S_ISDIR(info.st_mode);
}

}  // namespace Zentra
