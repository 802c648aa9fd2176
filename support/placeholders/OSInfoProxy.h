// Mantle::OSInfoProxy: which operating system this is, classified once, for $(OS.Platform) and the
// 32-on-64-bit test behind $(PlinthHost.InstallDir).
//
// The classification runs on the first query and again after a failed one: the system's product
// version ("major.minor.build.revision", from WinOSVersionAPI; the running kernel's version here)
// gives the raw version; WinOSVersionAPI says which family the system belongs to and which
// (major, minor) the table below is applied to. On Linux every kernel classifies as 10.x: version
// kind 11, platform kind 1, so a 64-bit build reports "x64"; an unreadable version leaves the
// platform kind at 2 ("PlatformUnknown").
//
//   major.minor   version kind  platform kind  service pack probed from
//   <= 4          3             0              -
//   5.0           4             0              4
//   5.x (x >= 1)  6             1              3
//   6.0           7             1              2
//   6.1           8             1              1
//   6.2           9             1              -
//   6.x (x >= 3)  10            1              -
//   10.x          11            1              -
//   other         12            1              -
//
// Platform kinds: 0 "win32", 1 "x64", 2 unknown. Any thread may query: the computation is guarded
// by an atomic once-state (0 not computed, 1 being computed, 2 computed), and callers that find it
// being computed wait for it. Nothing throws.
#pragma once

#include <cstdint>
#include <memory>

#include "support/placeholders/WinOSVersionAPI.h"

namespace Mantle {

class OSInfoProxy {
public:
    explicit OSInfoProxy(std::shared_ptr<WinOSVersionAPI> api = nullptr);
    virtual ~OSInfoProxy();

    // 0 when the computation failed.
    virtual int GetVersionKind();
    // 2 when the computation failed.
    virtual int GetPlatformKind();
    // The classified version; false when the computation failed or the version kind is 12.
    virtual bool GetVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& servicePack);
    // Outputs default to 0 and 2; false when the computation failed.
    virtual bool GetVersionAndPlatformKind(int& versionKind, int& platformKind);
    // True for a 32-bit process on a 64-bit system (never for this 64-bit build).
    virtual bool IsWow64();
    // The NT-family test of WinOSVersionAPI.
    virtual bool IsNT();
    // The raw version numbers; false when the computation failed.
    virtual bool GetRawVersion(std::uint32_t& major, std::uint32_t& minor, std::uint32_t& build,
                               std::uint32_t& revision);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Mantle
