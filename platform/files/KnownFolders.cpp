/*
 * Maps FOLDERIDs to Linux paths and answers SHGetKnownFolderPath. Names and ids live in two tables
 * searched by the Find functions, and paths come from two more: system-wide folders first, then
 * per-user ones. KnownFolderPosixPath reads LODESTAR_ROOT, HOME, the XDG variables and the
 * password database on each call. SHGetKnownFolderPath checks the id, may create or verify the
 * directory, and copies the path into a COM task-memory buffer.
 */
#include "platform/files/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "platform/com/ComRuntime.h"
#include "platform/text/Utf.h"

namespace Lodestar::Files {
namespace {

// AllKnownFolders returns these entries in this order.
constexpr KnownFolder kFolders[] = {
    {L"FOLDERID_Profile", FOLDERID_Profile},
    {L"FOLDERID_Desktop", FOLDERID_Desktop},
    {L"FOLDERID_Documents", FOLDERID_Documents},
    {L"FOLDERID_LocalAppDataLow", FOLDERID_LocalAppDataLow},
    {L"FOLDERID_LocalAppData", FOLDERID_LocalAppData},
    {L"FOLDERID_RoamingAppData", FOLDERID_RoamingAppData},
    {L"FOLDERID_ProgramData", FOLDERID_ProgramData},
    {L"FOLDERID_ProgramFiles", FOLDERID_ProgramFiles},
    {L"FOLDERID_ProgramFilesX64", FOLDERID_ProgramFilesX64},
    {L"FOLDERID_ProgramFilesX86", FOLDERID_ProgramFilesX86},
    {L"FOLDERID_ProgramFilesCommon", FOLDERID_ProgramFilesCommon},
    {L"FOLDERID_ProgramFilesCommonX64", FOLDERID_ProgramFilesCommonX64},
    {L"FOLDERID_ProgramFilesCommonX86", FOLDERID_ProgramFilesCommonX86},
    {L"FOLDERID_System", FOLDERID_System},
};

// Folders answered by queries only: not in AllKnownFolders, so no placeholder names them.
constexpr KnownFolder kQueryOnlyFolders[] = {
    {L"FOLDERID_SystemX86", FOLDERID_SystemX86},
    {L"FOLDERID_Windows", FOLDERID_Windows},
    {L"FOLDERID_PublicDocuments", FOLDERID_PublicDocuments},
    {L"FOLDERID_CommonStartup", FOLDERID_CommonStartup},
};

// Where a system-wide folder lives (below the sandbox root, if any).
struct SystemFolder {
    GUID id;
    const char* path;
};
// Searched before kUserFolders; RootedPath joins each path to the sandbox root.
constexpr SystemFolder kSystemFolders[] = {
    {FOLDERID_ProgramFiles, "/opt"},
    {FOLDERID_ProgramFilesX64, "/opt"},
    {FOLDERID_ProgramFilesX86, "/opt/x86"},
    {FOLDERID_ProgramFilesCommon, "/opt/common"},
    {FOLDERID_ProgramFilesCommonX64, "/opt/common"},
    {FOLDERID_ProgramFilesCommonX86, "/opt/x86/common"},
    {FOLDERID_ProgramData, "/var/lib"},
    {FOLDERID_System, "/usr/lib"},
    {FOLDERID_SystemX86, "/usr/lib32"},
    {FOLDERID_Windows, "/usr"},
    {FOLDERID_PublicDocuments, "/home/Public/Documents"},
    {FOLDERID_CommonStartup, "/etc/xdg/autostart"},
};

// Where a per-user folder lives: an XDG variable that may place it, else a path below the home.
struct UserFolder {
    GUID id;
    const char* variable;   // null: always the default
    const char* belowHome;  // "" for the home itself
};
// Used only when kSystemFolders has no match. belowHome is appended to the chosen home as it
// stands, so it begins with '/'.
constexpr UserFolder kUserFolders[] = {
    {FOLDERID_Profile, nullptr, ""},
    {FOLDERID_Desktop, "XDG_DESKTOP_DIR", "/Desktop"},
    {FOLDERID_Documents, "XDG_DOCUMENTS_DIR", "/Documents"},
    {FOLDERID_LocalAppData, "XDG_DATA_HOME", "/.local/share"},
    {FOLDERID_LocalAppDataLow, nullptr, "/.local/low"},
    {FOLDERID_RoamingAppData, "XDG_CONFIG_HOME", "/.config"},
};

// Strips every trailing '/' but keeps a lone root: "///" becomes "/", and "/a/b/" becomes "/a/b".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An environment variable's value when it holds an absolute path.
std::optional<std::string> AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return WithoutTrailingSlashes(value);
}

// The returned passwd's strings point into storage, so the caller keeps storage alive while
// reading them. sysconf may return -1, in which case 16384 bytes are used.
std::optional<passwd> PasswordEntry(std::vector<char>& storage) {
    passwd entry{};
    passwd* found = nullptr;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    storage.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
    if (getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return entry;
}

// Tries the password entry for the effective uid first. Next comes USER, unless it contains '/',
// which would add a path component under home. Last comes "uid" followed by the number, such as
// "uid1000".
std::string UserName() {
    std::vector<char> storage;
    if (auto entry = PasswordEntry(storage); entry && entry->pw_name && entry->pw_name[0]) return entry->pw_name;
    if (const char* user = std::getenv("USER"); user && user[0] && !std::strchr(user, '/')) return user;
    return "uid" + std::to_string(geteuid());
}

// HOME wins over the password database; a password entry's home counts only when it is absolute.
std::optional<std::string> RealHome() {
    if (auto home = AbsoluteVariable("HOME")) return home;
    std::vector<char> storage;
    if (auto entry = PasswordEntry(storage); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return WithoutTrailingSlashes(entry->pw_dir);
    return std::nullopt;
}

// Only permission errors map to E_ACCESSDENIED; any other creation failure becomes E_FAIL.
HRESULT FromErrorCode(const std::error_code& error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return E_ACCESSDENIED;
    return E_FAIL;
}

}  // namespace

std::span<const KnownFolder> AllKnownFolders() { return kFolders; }

// Looks in kFolders, then kQueryOnlyFolders, so query-only folders are found even though
// AllKnownFolders omits them.
const KnownFolder* FindKnownFolder(REFGUID id) {
    for (const auto& table : {std::span<const KnownFolder>(kFolders), std::span<const KnownFolder>(kQueryOnlyFolders)})
        for (const auto& folder : table)
            if (folder.id == id) return &folder;
    return nullptr;
}

const KnownFolder* FindKnownFolderByName(std::wstring_view name) {
    for (const auto& table : {std::span<const KnownFolder>(kFolders), std::span<const KnownFolder>(kQueryOnlyFolders)})
        for (const auto& folder : table)
            if (name == folder.name) return &folder;
    return nullptr;
}

// A relative root is made absolute against the current directory and normalised; if that fails,
// the text is used as given. "box/" under /work gives "/work/box", and "/" gives "" so rooted
// paths never start with "//".
std::string SandboxRoot() {
    const char* root = std::getenv("LODESTAR_ROOT");
    if (root == nullptr || root[0] == '\0') return {};
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(root, error);
    std::string text = error ? std::string(root) : absolute.lexically_normal().string();
    text = WithoutTrailingSlashes(std::move(text));
    return text == "/" ? std::string() : text;
}

std::string RootedPath(std::string_view absolutePath) { return SandboxRoot() + std::string(absolutePath); }

std::optional<std::string> KnownFolderPosixPath(REFGUID id) {
    for (const auto& folder : kSystemFolders)
        if (folder.id == id) return RootedPath(folder.path);
    for (const auto& folder : kUserFolders) {
        if (!(folder.id == id)) continue;
        // With a sandbox root, the XDG variables and HOME are ignored: Documents for user u under
        // root /srv/box is /srv/box/home/u/Documents.
        const std::string root = SandboxRoot();
        if (!root.empty()) return root + "/home/" + UserName() + folder.belowHome;
        if (folder.variable != nullptr)
            if (auto placed = AbsoluteVariable(folder.variable)) return placed;
        auto home = RealHome();
        if (!home) return std::nullopt;
        // A home of "/" is replaced by "", so Desktop becomes "/Desktop" rather than "//Desktop".
        return (*home == "/" ? std::string() : *home) + folder.belowHome;
    }
    return std::nullopt;
}

}  // namespace Lodestar::Files

HRESULT SHGetKnownFolderPath(REFGUID folderId, DWORD flags, void* token, wchar_t** path) {
    if (path == nullptr) return E_INVALIDARG;
    *path = nullptr;
    // Checked before any path work, so an unknown id gives E_INVALIDARG rather than the E_FAIL
    // that KnownFolderPosixPath's nullopt would give.
    if (token != nullptr || Lodestar::Files::FindKnownFolder(folderId) == nullptr) return E_INVALIDARG;
    try {
        const auto posix = Lodestar::Files::KnownFolderPosixPath(folderId);
        if (!posix) return E_FAIL;
        std::error_code error;
        if (flags & KF_FLAG_CREATE) {
            // Creates missing parents too; a directory that already exists is no error.
            std::filesystem::create_directories(*posix, error);
            if (error) return Lodestar::Files::FromErrorCode(error);
        }
        // is_directory with an error code answers false on failure, so an unreadable path also
        // counts as not found. KF_FLAG_DONT_VERIFY skips this check even after KF_FLAG_CREATE.
        if (!(flags & KF_FLAG_DONT_VERIFY) && !std::filesystem::is_directory(*posix, error))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        const std::wstring wide = Lodestar::Text::Utf8ToWide(*posix);
        // One extra wchar_t holds the terminating null, which wmemcpy copies along with the text.
        auto* buffer = static_cast<wchar_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
        if (buffer == nullptr) return E_OUTOFMEMORY;
        std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
        *path = buffer;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
