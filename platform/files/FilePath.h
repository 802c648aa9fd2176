// File paths: Windows-style path text turned into POSIX paths where files are opened, and the path
// of the host executable split into its parts.
//
// Paths are data in the system's own form (backslashes, as scripts, settings and update files
// write them). Whoever opens, creates or lists a file converts the path with ToPosixPath at that
// point and nowhere earlier, so a path can be built from pieces of either style.
//
// Pure functions except CurrentExecutablePath, which reads /proc/self/exe. Thread-safe; nothing
// throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Lodestar::Files {

// UTF-8 POSIX path for a wide path: every backslash becomes '/'; nothing else changes.
std::string ToPosixPath(std::wstring_view path);

// A path split as the system's path-splitting routine does: `drive` (always empty on Linux),
// `directory` up to and including the last separator ('/' or '\'), `name` without extension and
// `extension` from the last '.' of the final component, the '.' included ("host.exe" gives "host"
// and ".exe"; "lodestar-host" gives no extension).
struct PathParts {
    std::wstring drive;
    std::wstring directory;
    std::wstring name;
    std::wstring extension;
};
PathParts SplitPath(std::wstring_view path);

// Absolute path of the running process's executable (not of a library loaded into it); nullopt
// when /proc/self/exe cannot be read.
std::optional<std::wstring> CurrentExecutablePath();

}  // namespace Lodestar::Files
