// RegistryAPI: reads one string value below HKEY_LOCAL_MACHINE, for the placeholder expanders
// (the host framework's install folder). Injected so that tests can answer in its place.
//
// The default reads the registry (platform/registry): the key opened with KEY_READ in the
// process's default view, a REG_SZ or REG_EXPAND_SZ value (not expanded) of at most 260
// characters with its NUL. A missing key or value, another type, malformed or longer text all
// report kRegistryValueMissing (0x80000002), the result the expanders treat as "not readable".
// Stateless; any thread; nothing throws.
#pragma once

#include <cstdint>
#include <string>

namespace Mantle {

inline constexpr std::uint32_t kRegistryValueMissing = 0x80000002u;

class RegistryAPI {
public:
    virtual ~RegistryAPI() = default;
    // Reads the string value `valueName` of HKEY_LOCAL_MACHINE\`subKey`, opened for reading in the
    // default view, into `value` (at most 260 characters). 0 on success; otherwise a failure code
    // and `value` unchanged.
    virtual std::uint32_t GetLocalMachineString(const std::wstring& subKey, const std::wstring& valueName,
                                                std::wstring& value);
};

}  // namespace Mantle
