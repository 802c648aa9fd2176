// Where the registry keeps its hives: one SQLite database per hive for the keys that persist, and
// one per hive under the runtime directory for volatile keys (REG_OPTION_VOLATILE), which vanish
// at reboot.
//
//   HKEY_LOCAL_MACHINE  /var/lib/lodestar/registry/machine.db
//   HKEY_CLASSES_ROOT   /var/lib/lodestar/registry/classes.db
//   HKEY_USERS          /var/lib/lodestar/registry/users.db
//   HKEY_CURRENT_USER   <FOLDERID_RoamingAppData>/lodestar/registry/user.db
//                       ($XDG_CONFIG_HOME, else $HOME/.config)
//   volatile keys       /run/lodestar/registry/<same name> for the system-wide hives,
//                       $XDG_RUNTIME_DIR/lodestar/registry/user.db (else /run/user/<uid>/...)
//                       for HKEY_CURRENT_USER
//
// With LODESTAR_ROOT set every path moves below it (Lodestar::Files::RootedPath and the known
// folder mapping): $LODESTAR_ROOT/var/lib/lodestar/registry/machine.db,
// $LODESTAR_ROOT/home/<user>/.config/lodestar/registry/user.db, $LODESTAR_ROOT/run/... . Because
// such a directory survives a reboot, each volatile database also records the boot it belongs to
// (/proc/sys/kernel/random/boot_id) and is emptied when opened during a later boot.
//
// The environment is read on every call; pure otherwise, any thread, nothing throws but bad_alloc.
#pragma once

#include <optional>
#include <string>

#include "platform/registry/RegistryTypes.h"

namespace Lodestar::Registry {

enum class Hive { ClassesRoot = 0, CurrentUser = 1, LocalMachine = 2, Users = 3 };

struct HiveFiles {
    Hive hive = Hive::LocalMachine;
    std::string persistent;  // POSIX path of the database of persistent keys
    std::string volatileDb;  // POSIX path of the database of volatile keys
    bool perUser = false;    // the user's own hive: private file modes (0600/0700)

    friend bool operator==(const HiveFiles&, const HiveFiles&) = default;
};

// The hive a predefined key stands for; nullopt for any other handle value.
std::optional<Hive> PredefinedHive(HKEY key);
// The files of `hive` for the current environment; nullopt when the user's folders cannot be
// determined (no home directory).
std::optional<HiveFiles> FilesOfHive(Hive hive);
// "HKEY_LOCAL_MACHINE" and so on.
const wchar_t* HiveName(Hive hive);

}  // namespace Lodestar::Registry
