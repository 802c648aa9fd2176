/*
 * Converts wide path text to UTF-8 POSIX form, splits a path into directory, name and extension,
 * and reads the executable's path from /proc/self/exe.
 */
#include "platform/files/FilePath.h"

#include <unistd.h>

#include <vector>

#include "platform/text/Utf.h"

namespace Lodestar::Files {

std::string ToPosixPath(std::wstring_view path) {
    std::string posix = Text::WideToUtf8(path);
    for (char& c : posix)
        if (c == '\\') c = '/';
    return posix;
}

// For example, C:\app\host.exe gives directory C:\app\, name host and extension .exe. The drive is
// left empty, and .profile gives an empty name.
PathParts SplitPath(std::wstring_view path) {
    PathParts parts;
    const std::size_t slash = path.find_last_of(L"/\\");
    const std::size_t fileStart = slash == std::wstring_view::npos ? 0 : slash + 1;
    parts.directory.assign(path.substr(0, fileStart));
    const std::wstring_view file = path.substr(fileStart);
    const std::size_t dot = file.rfind(L'.');
    if (dot == std::wstring_view::npos) {
        parts.name.assign(file);
    } else {
        parts.name.assign(file.substr(0, dot));
        parts.extension.assign(file.substr(dot));
    }
    return parts;
}

std::optional<std::wstring> CurrentExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        // readlink does not null-terminate and truncates silently, so a result that fills the
        // buffer may be cut. The buffer doubles from 4096 bytes up to 1 MiB before giving up.
        if (static_cast<std::size_t>(length) < buffer.size())
            return Text::Utf8ToWide(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
        if (buffer.size() >= (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace Lodestar::Files
