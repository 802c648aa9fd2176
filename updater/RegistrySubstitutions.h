// The substitution types that read a registry value. The argument is
// "[ROOT|]key path@value name": ROOT is exactly "HKCU", "HKCR", "HKCC" or "HKU" (anything else,
// or none, is HKEY_LOCAL_MACHINE); the path and the value name are split at the first '@'.
//
//   REG, REG32  CRegSubstitution                  32-bit view
//   REG64       CReg64Substitution                64-bit view
//   REGISTRY    CRegistrySubstitution             default view
//   RGO, RGO32  CObfuscatedRegSubstitution        32-bit view, values stored obfuscated
//   RGO64       CObfuscatedReg64Substitution      64-bit view, values stored obfuscated
//   OREGISTRY   CObfuscatedRegistrySubstitution   default view, values stored obfuscated
//
// An empty value name answers "" when the key exists (how an update file tests for a key).
// Otherwise a REG_SZ value gives its text; a value of any other type gives the decimal text of its
// first data byte only. Values larger than 1023 bytes cannot be read. HKEY_CURRENT_CONFIG has no
// hive on this platform, so "HKCC" keys never open. A missing '@' is logged at level 1; a key or
// value that cannot be read at level 3 (not written to the updater log). All failures give
// "!UNKNOWN". Stateless; the updater's thread.
#pragma once

#include "platform/registry/RegistryTypes.h"
#include "updater/Substitution.h"

namespace NBoot::NXmlUpdater {

class CRegistryValueSubstitution : public ISubstitution {
public:
    CRegistryValueSubstitution(REGSAM view, bool obfuscated) : view_(view), obfuscated_(obfuscated) {}
    std::wstring Substitute(const std::wstring& argument, CSubstitutionManager* manager) override;

private:
    REGSAM view_;
    bool obfuscated_;
};

class CRegSubstitution : public CRegistryValueSubstitution, public CSubstitutionFactorySupport<CRegSubstitution> {
public:
    CRegSubstitution() : CRegistryValueSubstitution(KEY_WOW64_32KEY, false) {}
};

class CReg64Substitution : public CRegistryValueSubstitution, public CSubstitutionFactorySupport<CReg64Substitution> {
public:
    CReg64Substitution() : CRegistryValueSubstitution(KEY_WOW64_64KEY, false) {}
};

class CRegistrySubstitution : public CRegistryValueSubstitution,
                              public CSubstitutionFactorySupport<CRegistrySubstitution> {
public:
    CRegistrySubstitution() : CRegistryValueSubstitution(0, false) {}
};

class CObfuscatedRegSubstitution : public CRegistryValueSubstitution,
                                   public CSubstitutionFactorySupport<CObfuscatedRegSubstitution> {
public:
    CObfuscatedRegSubstitution() : CRegistryValueSubstitution(KEY_WOW64_32KEY, true) {}
};

class CObfuscatedReg64Substitution : public CRegistryValueSubstitution,
                                     public CSubstitutionFactorySupport<CObfuscatedReg64Substitution> {
public:
    CObfuscatedReg64Substitution() : CRegistryValueSubstitution(KEY_WOW64_64KEY, true) {}
};

class CObfuscatedRegistrySubstitution : public CRegistryValueSubstitution,
                                        public CSubstitutionFactorySupport<CObfuscatedRegistrySubstitution> {
public:
    CObfuscatedRegistrySubstitution() : CRegistryValueSubstitution(0, true) {}
};

}  // namespace NBoot::NXmlUpdater
