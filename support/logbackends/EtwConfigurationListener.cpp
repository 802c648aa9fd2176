/*
 * Turns each provider enable or disable into calls on the target back end. OnConfigure first
 * applies the flag and level it is given, then reads up to three registry keys under the provider
 * key, going from general to specific. A value set for a module therefore wins over one set for
 * its group or for the whole provider.
 */
#include "support/logbackends/EtwConfigurationListener.h"

#include "support/registry/RegKey.h"

namespace ETWLogging {

CETWConfigurationListener::CETWConfigurationListener(internal::ETWAppProperties properties, CLoggingIf* target,
                                                     std::optional<std::wstring> group, std::wstring moduleName)
    : properties_(std::move(properties)),
      target_(target),
      group_(std::move(group)),
      moduleName_(std::move(moduleName)) {}

void CETWConfigurationListener::OnConfigure(bool enabled, std::uint32_t level, std::uint32_t flags) {
    target_->SetEnabled(enabled);
    target_->SetSeverity(level);
    // Any exception from the registry reads is swallowed so that a session change never fails;
    // overrides already applied before the exception stay in effect.
    try {
        ApplyOverrides(properties_.providerKey);
        if (group_) {
            ApplyOverrides(properties_.providerKey + L"\\" + *group_);
            ApplyOverrides(properties_.providerKey + L"\\" + *group_ + L"\\" + moduleName_);
        } else {
            ApplyOverrides(properties_.providerKey + L"\\" + moduleName_);
        }
    } catch (...) {
    }
}

void CETWConfigurationListener::ApplyOverrides(const std::wstring& keyName) {
    Mantle::CRegKey key;
    if (key.Open(properties_.root, keyName.c_str(), KEY_READ) != ERROR_SUCCESS) return;
    DWORD value = 0;
    if (key.QueryDWORDValue(L"Enable", value) == ERROR_SUCCESS) target_->SetEnabled(value != 0);
    if (key.QueryDWORDValue(L"Severity", value) == ERROR_SUCCESS) target_->SetSeverity(value);
}

}  // namespace ETWLogging
