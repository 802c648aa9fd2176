// WinOSVersionAPI: the operating-system facts OSInfoProxy classifies, injected so that tests can
// present any system.
//
// On this platform the running kernel stands where the system's own library version stood:
// - GetSystemProductVersion: the kernel's version as a product-version text, "6.1.0.18" for the
//   release "6.1.0-18-amd64" (platform/os/OsVersion.h); empty when it cannot be read.
// - ClassificationVersion: the (major, minor) pair OSInfoProxy's version table is applied to. A
//   kernel's numbers are not those of the table, so the default maps every Linux kernel to 10.0, the
//   current generation: version kind 11 and platform kind 1 ("x64"), which is what a 64-bit build
//   is. A fake may answer the raw numbers to exercise the table.
// - VerifyVersionInfo: the VerifyVersionInfoW test, every given field compared for equality. The
//   default confirms platform id 2 (the NT family, the only one a modern system belongs to),
//   version 10.0 and service pack 0.
// Stateless; any thread; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace Mantle {

struct OsVersionCondition {
    std::optional<std::uint32_t> platformId;  // 1 = Windows 9x family, 2 = NT family
    std::optional<std::uint32_t> major;
    std::optional<std::uint32_t> minor;
    std::optional<std::uint16_t> servicePackMajor;
};

class WinOSVersionAPI {
public:
    virtual ~WinOSVersionAPI() = default;
    virtual std::wstring GetSystemProductVersion();
    virtual std::pair<std::uint32_t, std::uint32_t> ClassificationVersion(std::uint32_t rawMajor,
                                                                          std::uint32_t rawMinor);
    virtual bool VerifyVersionInfo(const OsVersionCondition& condition);
};

}  // namespace Mantle
