/*
 * Manages a cache folder. It maps keys to object paths, creates the shared cipher and HTTP session
 * on first use, and deletes objects. PathsOf is the single place keys are checked, and
 * DeleteObject relies on it before it touches the disk. Deletion removes the two named files, then
 * the temporary files of interrupted replacements, then the folder itself. The folder can only be
 * removed once nothing else is left in it.
 */
#include "plugins/webcache/WebCache.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "platform/files/FilePath.h"
#include "plugins/webcache/ErrorText.h"

namespace WCache {
namespace {

// The names ReplacementWriter gives its temporary files: "<target>.tmp-" and 16 hex digits.
bool IsLeftoverTemporary(std::string_view name) {
    for (std::string_view target : {"config.skvs.tmp-", "payload.dat.tmp-"}) {
        // A name must match one prefix exactly, followed by exactly 16 lowercase hex digits. A
        // name with 15 digits, uppercase digits or any extra suffix is kept.
        if (name.size() == target.size() + 16 && name.starts_with(target)) {
            return name.substr(target.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
        }
    }
    return false;
}

void RemoveLeftoverTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened is left to rmdir, which reports the real reason. Failures to
    // unlink individual temporaries are ignored.
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsLeftoverTemporary(entry->d_name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Removes a file; a missing one is fine.
void RemoveFile(const std::wstring& path, const char* failure) {
    if (::unlink(Lodestar::Files::ToPosixPath(path).c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return;
    throw std::runtime_error(failure + DescribeErrno(errno));
}

}  // namespace

Web_cache::Web_cache(std::wstring folder, FetchSettings settings)
    : folder_(std::move(folder)), settings_(std::move(settings)) {}

ObjectPaths Web_cache::PathsOf(const std::wstring& key) const {
    if (key.empty() || key == L"." || key == L".." || key.find_first_of(L"\\/") != std::wstring::npos)
        throw std::runtime_error("Invalid Web object key (it must name one folder inside the cache)");
    ObjectPaths paths;
    paths.folder = folder_ + L"\\" + key;
    paths.config = paths.folder + L"\\" + kConfigFileName;
    paths.payload = paths.folder + L"\\" + kPayloadFileName;
    return paths;
}

SKVS::StoreCipher& Web_cache::Cipher() {
    if (!cipher_) cipher_ = std::make_unique<SKVS::StoreCipher>();
    return *cipher_;
}

std::shared_ptr<Lodestar::Http::HttpSession> Web_cache::Session() {
    // The session is opened once and kept, and each caller gets a shared pointer to it. Later
    // changes to the settings do not reach it.
    if (!session_) session_ = OpenFetchSession(settings_);
    return session_;
}

bool Web_cache::DeleteObject(const std::wstring& key) {
    const ObjectPaths paths = PathsOf(key);
    RemoveFile(paths.config, "Unable to delete Web object config file - ");
    RemoveFile(paths.payload, "Unable to delete Web object payload file - ");
    const std::string folder = Lodestar::Files::ToPosixPath(paths.folder);
    // Temporaries are removed after the two files so the folder is empty for rmdir. Any other file
    // still in the folder makes rmdir fail, and that throws.
    RemoveLeftoverTemporaries(folder);
    if (::rmdir(folder.c_str()) == 0) return true;
    // Only a missing folder returns false. A missing config or payload file on its own is no
    // error.
    if (errno == ENOENT) return false;
    throw std::runtime_error("Unable to delete Web object directory - " + DescribeErrno(errno));
}

}  // namespace WCache
