// Small steps every command shares: the check for a substitution manager and reading required
// attributes. Used by the command implementations only; the updater's thread.
#pragma once

#include <string>

#include "updater/AttributeMap.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {

class CSubstitutionManager;

// False, with "invalid substitutor" in the updater log, when there is no manager.
inline bool HaveSubstitutor(CSubstitutionManager* manager) {
    if (manager != nullptr) return true;
    UPD_LOG(kUpdaterLevelFailure, L"invalid substitutor");
    return false;
}

// Reads two required attributes; false when either is missing.
inline bool ReadPair(const AttributeMap& attributes, const wchar_t* first, const wchar_t* second, std::wstring& a,
                     std::wstring& b) {
    const auto x = FindAttribute(attributes, first);
    const auto y = FindAttribute(attributes, second);
    if (!x || !y) return false;
    a = *x;
    b = *y;
    return true;
}

}  // namespace NBoot::NXmlUpdater
