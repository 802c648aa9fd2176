// CaBundleSetting: the extra CA bundle the product trusts besides the system store, named by the
// REG_SZ value "CABundle" of HKEY_LOCAL_MACHINE\SOFTWARE\Veltra\Trellis (a Windows- or POSIX-style
// path of a PEM file). Every HTTPS client of the product (transports, updater, web cache) reads it
// here and hands the path to its HTTP session, which knows nothing of the product.
// Stateless; any thread; nothing throws. A missing, unreadable or empty value means "none".
#pragma once

#include <optional>
#include <string>

#include "support/placeholders/RegistryAPI.h"

namespace Mantle {

inline constexpr const wchar_t* kTrustKey = L"SOFTWARE\\Veltra\\Trellis";
inline constexpr const wchar_t* kCaBundleValue = L"CABundle";

// The POSIX path the value names, read at each call; nothing when there is none.
std::optional<std::string> ConfiguredCaBundle(RegistryAPI& registry);
// The same through the machine's registry.
std::optional<std::string> ConfiguredCaBundle();

}  // namespace Mantle
