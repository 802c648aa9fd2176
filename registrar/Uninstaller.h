// CUninstaller: the registrar's uninstall step, run when the last application code is removed.
//
// 1. Reads the installer's folder, REG_SZ "Install Dir" of HKEY_LOCAL_MACHINE
//    "Software\Veltra\VxInst\InstallSettings" (read access, at most 260 characters).
// 2. Starts "<folder>\VxInst.exe" /uninstall "<info file>" with the information file
//    "$(FOLDERID_ProgramFilesCommon)\Veltra\Trellis\vxtrellis.inf" expanded (CProcess: no handles
//    inherited, no console, this program's environment and folder; the Linux installer is the
//    program "VxInst" in that folder), waits for it without a time limit and reads its exit code,
//    which is not examined further.
// 3. Schedules for deletion at the next boot, in this order: this program's executable, the
//    client folder's "appregistry.dat" and the client folder itself (results ignored).
// Run returns false when the folder cannot be read, the installer cannot be started or its exit
// code cannot be read; true otherwise. One thread; nothing throws.
#pragma once

#include <memory>

#include "support/placeholders/CommonReplacements.h"

namespace Zentra::Registrar {

class CUninstaller {
public:
    explicit CUninstaller(std::shared_ptr<Mantle::CommonReplacements> replacements = nullptr);
    virtual ~CUninstaller();
    virtual bool Run();

private:
    std::shared_ptr<Mantle::CommonReplacements> replacements_;
};

}  // namespace Zentra::Registrar
