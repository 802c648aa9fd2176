/*
 * Works out where each hive's two database files live and turns predefined handle values into
 * hives and their names. The system-wide hives use fixed folders passed through Files::RootedPath.
 * The current user's hive uses the roaming app-data known folder and a per-user runtime folder.
 * Nothing is cached, so a change to the environment shows on the next call.
 */
#include "platform/registry/HiveFiles.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/files/KnownFolders.h"

namespace Lodestar::Registry {
namespace {

constexpr const char* kSystemFolder = "/var/lib/lodestar/registry/";
constexpr const char* kSystemRuntimeFolder = "/run/lodestar/registry/";

// When a sandbox root is set, XDG_RUNTIME_DIR is ignored and /run/user/<euid> is moved below the
// root. Otherwise an absolute XDG_RUNTIME_DIR wins. A relative or unset one falls back to
// /run/user/<euid>, which is not rooted.
std::optional<std::string> UserRuntimeFolder() {
    if (!Files::SandboxRoot().empty()) return Files::RootedPath("/run/user/" + std::to_string(geteuid()));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime);
    return "/run/user/" + std::to_string(geteuid());
}

HiveFiles SystemHive(Hive hive, const char* name) {
    HiveFiles files;
    files.hive = hive;
    files.persistent = Files::RootedPath(std::string(kSystemFolder) + name);
    files.volatileDb = Files::RootedPath(std::string(kSystemRuntimeFolder) + name);
    return files;
}

}  // namespace

std::optional<Hive> PredefinedHive(HKEY key) {
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    // Only the four values from 0x80000000 to 0x80000003 are accepted, and subtracting the base
    // gives Hive's numbering. For example, 0x80000002 gives 2, which is LocalMachine.
    if (value < 0x80000000u || value > 0x80000003u) return std::nullopt;
    return static_cast<Hive>(value - 0x80000000u);
}

std::optional<HiveFiles> FilesOfHive(Hive hive) {
    switch (hive) {
    case Hive::LocalMachine:
        return SystemHive(hive, "machine.db");
    case Hive::ClassesRoot:
        return SystemHive(hive, "classes.db");
    case Hive::Users:
        return SystemHive(hive, "users.db");
    // Either folder missing means no files at all rather than half a pair. The runtime path is not
    // rooted again here because UserRuntimeFolder already applied the root when there is one.
    case Hive::CurrentUser: {
        auto config = Files::KnownFolderPosixPath(FOLDERID_RoamingAppData);
        auto runtime = UserRuntimeFolder();
        if (!config || !runtime) return std::nullopt;
        HiveFiles files;
        files.hive = hive;
        files.perUser = true;
        files.persistent = *config + "/lodestar/registry/user.db";
        files.volatileDb = *runtime + "/lodestar/registry/user.db";
        return files;
    }
    }
    // This is reached only for a Hive value outside the enumeration.
    return std::nullopt;
}

const wchar_t* HiveName(Hive hive) {
    switch (hive) {
    case Hive::ClassesRoot:
        return L"HKEY_CLASSES_ROOT";
    case Hive::CurrentUser:
        return L"HKEY_CURRENT_USER";
    case Hive::LocalMachine:
        return L"HKEY_LOCAL_MACHINE";
    case Hive::Users:
        return L"HKEY_USERS";
    }
    return L"";
}

}  // namespace Lodestar::Registry
