// CEnlist: the registrar program's work, from its arguments to its exit code.
//
//   enlist /register=CODE     adds CODE to the app registry
//   enlist /unregister=CODE   removes CODE; when it was the last one, runs the uninstall step
//   ('-' may stand for '/'.)
//
// The app registry is "$(FOLDERID_ProgramFilesCommon)\Veltra\Trellis\appregistry.dat"
// (JSONReferenceProvider.h); the folder is not created, and when it does not exist (the placeholder
// cannot be resolved) the program exits with 1. Exit code 0 for success; 1 for anything
// else: not exactly one argument, an unknown option, neither option given, an unreadable or
// malformed registry file, an empty code, a code already registered (register) or not registered
// (unregister), a file that cannot be written, an uninstall step that failed. Nothing is printed
// or logged. Services are injected; one thread; nothing throws.
//
// Runs exclude each other: from loading the registry to the end of the uninstall step a run
// holds an exclusive lock on "appregistry.dat.lock" beside the registry (FileLock.h). A run that
// cannot get the lock within the time-out (another run holds it) exits with 1 and changes nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "registrar/FileIO.h"
#include "registrar/Uninstaller.h"
#include "support/placeholders/CommonReplacements.h"

namespace Zentra::Registrar {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

class CEnlist {
public:
    static constexpr int kLockTimeoutMs = 60'000;

    CEnlist(std::shared_ptr<Mantle::CommonReplacements> replacements = nullptr, std::shared_ptr<FileIO> files = nullptr,
            std::shared_ptr<CUninstaller> uninstaller = nullptr, int lockTimeoutMs = kLockTimeoutMs);

    // `arguments` with the program name first.
    int Run(const std::vector<std::wstring>& arguments);

private:
    int lockTimeoutMs_;
    std::shared_ptr<Mantle::CommonReplacements> replacements_;
    std::shared_ptr<FileIO> files_;
    std::shared_ptr<CUninstaller> uninstaller_;
};

}  // namespace Zentra::Registrar
