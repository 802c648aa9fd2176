/*
 * Reads the CA bundle path from the local-machine registry value and converts it to a POSIX path;
 * a failed read or an empty value yields nothing.
 */
#include "support/placeholders/CaBundleSetting.h"

#include "platform/files/FilePath.h"

namespace Mantle {

std::optional<std::string> ConfiguredCaBundle(RegistryAPI& registry) {
    std::wstring value;
    if (registry.GetLocalMachineString(kTrustKey, kCaBundleValue, value) != 0 || value.empty()) return std::nullopt;
    return Lodestar::Files::ToPosixPath(value);
}

std::optional<std::string> ConfiguredCaBundle() {
    RegistryAPI registry;
    return ConfiguredCaBundle(registry);
}

}  // namespace Mantle
