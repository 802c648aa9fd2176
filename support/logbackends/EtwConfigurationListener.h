// The ETW back end's configuration listener: told whenever a trace session enables or disables the
// provider, it sets the back end's enabled flag and severity, then applies registry overrides.
//
// CETWConfigurationListener, called with (enabled, level, flags): sets the enabled flag and the
// severity (clamped to 1..6), then reads HKEY_LOCAL_MACHINE <provider key>, <provider key>\<group>
// and <provider key>\<group>\<module name> in turn (each skipped when it cannot be opened for
// reading); in each a DWORD "Enable" sets the enabled flag (non-zero = on) and a DWORD "Severity"
// the severity. A later key overrides an earlier one.
//
// Owned by the back end it configures (which outlives it); called on the thread that initialises
// the back end and on whatever thread delivers session changes. Nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/logbackends/EtwAppProperties.h"
#include "support/logging/LoggingIf.h"

namespace ETWLogging {

class LoggingConfigListenerIf {
public:
    virtual ~LoggingConfigListenerIf() = default;
    virtual void OnConfigure(bool enabled, std::uint32_t level, std::uint32_t flags) = 0;
};

class CETWConfigurationListener final : public LoggingConfigListenerIf {
public:
    // `target` receives SetEnabled / SetSeverity. `group` absent: only the provider key is read
    // (and the module key directly below it).
    CETWConfigurationListener(internal::ETWAppProperties properties, CLoggingIf* target,
                              std::optional<std::wstring> group, std::wstring moduleName);
    void OnConfigure(bool enabled, std::uint32_t level, std::uint32_t flags) override;

private:
    void ApplyOverrides(const std::wstring& keyName);

    internal::ETWAppProperties properties_;
    CLoggingIf* target_;
    std::optional<std::wstring> group_;
    std::wstring moduleName_;
};

}  // namespace ETWLogging
