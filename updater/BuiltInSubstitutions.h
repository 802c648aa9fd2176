// The substitution manager an updater starts with: the predefined variables and the fourteen
// built-in substitution types. Add a type here by registering it in BuiltInSubstitutions.cpp.
//
// Predefined variables:
//   "plat"             "64"
//   "os"               the Windows version the running system answers to, as "%d.%d.%d.%d":
//                      majors 5 to 7 are probed, then minors 0 to 5, then service packs 0 to 4;
//                      a newer system is "8.0.0.0" (this platform answers as version 10.0, so
//                      Linux is "8.0.0.0"; see Mantle::WinOSVersionAPI)
//   "."                the folder of the running executable (/proc/self/exe) with its trailing
//                      separator; "!UNKNOWN" when it cannot be read
//   "?"                "0"
//   "UPDATER_VERSION"  "1.1"
// Called on the updater's thread; nothing throws except std::bad_alloc.
#pragma once

#include <memory>
#include <string>

#include "support/placeholders/WinOSVersionAPI.h"
#include "updater/SubstitutionManager.h"

namespace NBoot::NXmlUpdater {

std::shared_ptr<CSubstitutionManager> MakeSubstitutionManager();

// The value of "os" as `os` answers the version probes.
std::wstring PredefinedOsVersion(Mantle::WinOSVersionAPI& os);

}  // namespace NBoot::NXmlUpdater
