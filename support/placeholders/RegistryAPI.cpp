#include "support/placeholders/RegistryAPI.h"

namespace Mantle {

std::uint32_t RegistryAPI::GetLocalMachineString(const std::wstring&, const std::wstring&, std::wstring&) {
    return kRegistryValueMissing;
}

}  // namespace Mantle
