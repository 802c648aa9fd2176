// The running operating system's version numbers and the platform this build is for.
//
// The version is the running kernel's release ("6.1.0-18-amd64"), read with uname(2) and turned
// into four numbers: up to four dot-separated fields (major, minor, patch, and a fourth where the
// release has one), then, when fewer than four were given, the number after the first '-' as the
// fourth ("6.1.0-18-amd64" gives 6, 1, 0, 18; "6.6.87.2-custom" gives 6, 6, 87, 2).
//
// Pure functions plus one uname call; thread-safe; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Lodestar::Os {

struct OsVersionNumbers {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t revision = 0;
};

// nullopt unless the release starts with a decimal number.
std::optional<OsVersionNumbers> ParseKernelRelease(std::string_view release);

// The running kernel's release text ("6.1.0-18-amd64"); nullopt when uname fails.
std::optional<std::string> RunningKernelRelease();
// ParseKernelRelease of the running kernel.
std::optional<OsVersionNumbers> RunningKernelVersion();

// "major.minor.build.revision", the form a product-version string has.
std::wstring FormatVersion(const OsVersionNumbers& version);

// True for a 64-bit build (the only kind this system ships): its platform name is "x64".
constexpr bool Is64BitBuild() { return sizeof(void*) == 8; }
// True when this process is a 32-bit program on a 64-bit kernel (never for a 64-bit build).
bool Is32BitProcessOn64BitKernel();

}  // namespace Lodestar::Os
