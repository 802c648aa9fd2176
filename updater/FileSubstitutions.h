// The substitution types that read facts about one file:
//   FVER         CFileVersionSubstitution  the fixed file version of the file's version resource
//                                          (PE files) as four numbers joined by "."
//   FILE_EXISTS  CFileExistsSubstitution   "TRUE" when the path names an existing file or folder,
//                                          else "FALSE"
// Paths may be Windows- or POSIX-style. Failures are logged to the updater log (level 1) and give
// "!UNKNOWN". Stateless; the updater's thread.
#pragma once

#include "updater/Substitution.h"

namespace NBoot::NXmlUpdater {

class CFileVersionSubstitution : public ISubstitution, public CSubstitutionFactorySupport<CFileVersionSubstitution> {
public:
    std::wstring Substitute(const std::wstring& argument, CSubstitutionManager* manager) override;
};

class CFileExistsSubstitution : public ISubstitution, public CSubstitutionFactorySupport<CFileExistsSubstitution> {
public:
    std::wstring Substitute(const std::wstring& argument, CSubstitutionManager* manager) override;
};

}  // namespace NBoot::NXmlUpdater
