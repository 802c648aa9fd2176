// The two substitution types the "xmlUpdate" plugin adds to its updater:
//   TXTVER  CTxtVerSubstitution  "path": the text after "$FileVersion=" up to the next space, within
//                                the file's first 1023 bytes
//   HASH    CHashSubstitution    "MD5@path": the file's MD5 as 32 lower-case hexadecimal digits;
//                                only "MD5" (exactly) is known; files over 10 MiB are refused
// Unlike the updater's own types they report failures to the engine's diagnostic log (level 4,
// Error). Every failure gives "!UNKNOWN". Stateless; the updater's thread.
#pragma once

#include "updater/Substitution.h"

namespace NBoot::NXmlUpdater {

class CTxtVerSubstitution : public ISubstitution, public CSubstitutionFactorySupport<CTxtVerSubstitution> {
public:
    std::wstring Substitute(const std::wstring& argument, CSubstitutionManager* manager) override;
};

class CHashSubstitution : public ISubstitution, public CSubstitutionFactorySupport<CHashSubstitution> {
public:
    static constexpr long long kMaxFileBytes = 10485760;
    std::wstring Substitute(const std::wstring& argument, CSubstitutionManager* manager) override;
};

}  // namespace NBoot::NXmlUpdater
