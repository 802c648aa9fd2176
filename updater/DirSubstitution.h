// DIR (CDirSubstitution): the path of a well-known folder named by its CSIDL name, without a
// trailing separator.
//
//   CSIDL_COMMON_APPDATA        FOLDERID_ProgramData        CSIDL_PROGRAM_FILES_COMMON  FOLDERID_ProgramFilesCommon
//   CSIDL_COMMON_DOCUMENTS      FOLDERID_PublicDocuments    CSIDL_SYSTEM                FOLDERID_System
//   CSIDL_COMMON_STARTUP        FOLDERID_CommonStartup      CSIDL_SYSTEMX86             FOLDERID_SystemX86
//   CSIDL_PROGRAM_FILES         FOLDERID_ProgramFiles       CSIDL_WINDOWS               FOLDERID_Windows
//   CSIDL_PROGRAM_FILESX86      FOLDERID_ProgramFilesX86
//
// The folders are asked for as SHGetKnownFolderPath answers them (platform/files/KnownFolders.h),
// so a folder that does not exist is an error. "CSIDL_PROGRAM_FILESX64" reads the variable
// "plat": "64" means the environment variable "ProgramW6432", anything else "ProgramFiles"; when
// that variable is not set (it never is on Linux unless someone sets it), the known folder
// FOLDERID_ProgramFilesX64 or FOLDERID_ProgramFiles stands in for it.
//
// Failures are logged to the updater log (level 1) and give "!UNKNOWN". Stateless.
#pragma once

#include "updater/Substitution.h"

namespace NBoot::NXmlUpdater {

class CDirSubstitution : public ISubstitution, public CSubstitutionFactorySupport<CDirSubstitution> {
public:
    std::wstring Substitute(const std::wstring& argument, CSubstitutionManager* manager) override;
};

}  // namespace NBoot::NXmlUpdater
