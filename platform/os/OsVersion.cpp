/*
 * Turns the running kernel's release string from uname into four version numbers and formats them
 * as a dotted wide string. It also tells, from uname's machine name, whether a 32-bit build runs
 * on a 64-bit kernel.
 */
#include "platform/os/OsVersion.h"

#include <sys/utsname.h>

#include <string>

namespace Lodestar::Os {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at `pos` (saturating at 2^32 - 1); false when there is no digit.
bool ReadNumber(std::string_view text, std::size_t& pos, std::uint32_t& out) {
    if (pos >= text.size() || !IsDigit(text[pos])) return false;
    std::uint64_t value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        // Clamping after each digit means value*10 never overflows 64 bits, since a clamped value
        // times 10 is about 4.3e10.
        if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
        ++pos;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

std::optional<OsVersionNumbers> ParseKernelRelease(std::string_view release) {
    std::uint32_t fields[4] = {0, 0, 0, 0};
    std::size_t pos = 0;
    int count = 0;
    // Reads up to four numbers separated by dots. "6.8.0-45-generic" reads 6, 8 and 0, then stops
    // at the '-'.
    while (count < 4 && ReadNumber(release, pos, fields[count])) {
        ++count;
        if (count == 4 || pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    // A release with no leading digit, such as "abc", gives nothing.
    if (count == 0) return std::nullopt;
    // A '-' after fewer than four numbers supplies the revision, so "6.8.0-45-generic" gives
    // 6.8.0.45. "6.8-rc1" finds no digit after the '-', so it gives 6.8.0.0.
    if (count < 4 && pos < release.size() && release[pos] == '-') {
        ++pos;
        ReadNumber(release, pos, fields[3]);
    }
    return OsVersionNumbers{fields[0], fields[1], fields[2], fields[3]};
}

std::optional<std::string> RunningKernelRelease() {
    utsname names{};
    if (uname(&names) != 0) return std::nullopt;
    return std::string(names.release);
}

std::optional<OsVersionNumbers> RunningKernelVersion() {
    auto release = RunningKernelRelease();
    if (!release) return std::nullopt;
    return ParseKernelRelease(*release);
}

std::wstring FormatVersion(const OsVersionNumbers& version) {
    return std::to_wstring(version.major) + L"." + std::to_wstring(version.minor) + L"." +
           std::to_wstring(version.build) + L"." + std::to_wstring(version.revision);
}

bool Is32BitProcessOn64BitKernel() {
    // When Is64BitBuild() holds, the answer is false without calling uname. Otherwise a failed
    // uname also gives false.
    if constexpr (Is64BitBuild()) return false;
    utsname names{};
    if (uname(&names) != 0) return false;
    const std::string_view machine(names.machine);
    return machine == "x86_64" || machine == "aarch64";
}

}  // namespace Lodestar::Os
