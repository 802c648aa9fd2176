// The substitution types that read a value from an INI file. The argument is
// "file path|section@key" (split at the first '|', then at the first '@').
//
//   INI  CIniSubstutition            a value stored plainly
//   INO  CObfuscatedIniSubstutition  a value stored obfuscated
//
// The file is read as the Windows private-profile functions read it
// (platform/files/PrivateProfile.h: case-insensitive names, the first match wins, ';' comments).
// A plain value is UTF-8 text, of which at most the first 5120 bytes are used. An obfuscated value
// is written as the hexadecimal digits (either case) of the obfuscated form the registry uses for
// REG_SZ values (support/registry/ObfuscatedRegKeyImpl.h: a blob starting with the tag "LSOB",
// so the text starts with "4C534F42"); it is revealed before use. Either type returns a value
// stored the other way, after a level-3 "The obfuscation status does not match". An obfuscated
// value that is not a string ("Type is not a string"), a damaged one, a key that is not valid text,
// a missing file, section or key: level 4 "Unable to read the ini value, key: %s". A missing '|'
// or '@' is logged at level 1. Every failure gives "!UNKNOWN". Stateless; the updater's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updater/Substitution.h"

namespace NBoot::NXmlUpdater {

class CIniValueSubstitution : public ISubstitution {
public:
    explicit CIniValueSubstitution(bool obfuscated) : obfuscated_(obfuscated) {}
    std::wstring Substitute(const std::wstring& argument, CSubstitutionManager* manager) override;

private:
    bool obfuscated_;
};

class CIniSubstutition : public CIniValueSubstitution, public CSubstitutionFactorySupport<CIniSubstutition> {
public:
    CIniSubstutition() : CIniValueSubstitution(false) {}
};

class CObfuscatedIniSubstutition : public CIniValueSubstitution,
                                   public CSubstitutionFactorySupport<CObfuscatedIniSubstutition> {
public:
    CObfuscatedIniSubstutition() : CIniValueSubstitution(true) {}
};

// The text an INI file holds for an obfuscated value (the inverse of what INO reads).
std::string ObfuscatedIniValue(std::wstring_view text);

}  // namespace NBoot::NXmlUpdater
