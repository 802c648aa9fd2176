// RegistryAPI: reads one string value below HKEY_LOCAL_MACHINE, for the placeholder expanders
// (the host framework's install folder). Injected so that tests and the registry layer can answer.
//
// There is no registry in this default yet: it reports every value as missing with
// kRegistryValueMissing (0x80000002), the result the expanders treat as "not readable". The
// registry layer supplies the real reader. Stateless; any thread.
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
