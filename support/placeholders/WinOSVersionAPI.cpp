/*
 * Default system facts: the running kernel's version as text, a fixed 10.0 classification, and an
 * equality check against NT, 10.0 and service pack 0.
 */
#include "support/placeholders/WinOSVersionAPI.h"

#include "platform/os/OsVersion.h"

namespace Mantle {
namespace {

constexpr std::uint32_t kPlatformNt = 2;
constexpr std::uint32_t kGenerationMajor = 10;
constexpr std::uint32_t kGenerationMinor = 0;

}  // namespace

std::wstring WinOSVersionAPI::GetSystemProductVersion() {
    const auto version = Lodestar::Os::RunningKernelVersion();
    return version ? Lodestar::Os::FormatVersion(*version) : std::wstring();
}

// Ignores the raw numbers, so every kernel classifies as 10.0.
std::pair<std::uint32_t, std::uint32_t> WinOSVersionAPI::ClassificationVersion(std::uint32_t, std::uint32_t) {
    return {kGenerationMajor, kGenerationMinor};
}

bool WinOSVersionAPI::VerifyVersionInfo(const OsVersionCondition& condition) {
    // Unset fields are not compared, so an empty condition verifies and any service pack above 0
    // fails.
    if (condition.platformId && *condition.platformId != kPlatformNt) return false;
    if (condition.major && *condition.major != kGenerationMajor) return false;
    if (condition.minor && *condition.minor != kGenerationMinor) return false;
    if (condition.servicePackMajor && *condition.servicePackMajor != 0) return false;
    return true;
}

}  // namespace Mantle
