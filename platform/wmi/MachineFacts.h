// Reading the machine's own facts for the instrumentation classes: small files below the /proc,
// /sys and /etc roots (injectable, so a test can point them at a fake tree), and the formats
// those files use.
//
// Every reader answers std::nullopt (or an empty collection) when its source is missing,
// unreadable or malformed; the classes then report the property as null. Pure functions apart
// from the file reads; any thread; nothing throws but std::bad_alloc.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lodestar::Wmi {

// Where the provider reads from.
struct SystemRoots {
    std::filesystem::path proc{"/proc"};
    std::filesystem::path sys{"/sys"};
    std::filesystem::path etc{"/etc"};
};

// The whole file (at most `limit` bytes); nullopt when it cannot be opened or read.
std::optional<std::string> ReadFileText(const std::filesystem::path& path, std::size_t limit = 1 << 20);
// The first line with surrounding white space removed; nullopt when unread or empty.
std::optional<std::string> ReadTrimmedLine(const std::filesystem::path& path);
// Where a symbolic link points; nullopt when it is no link or cannot be read.
std::optional<std::string> ReadLinkText(const std::filesystem::path& path);

std::string_view Trim(std::string_view text);
// A decimal number, surrounding white space allowed; nullopt otherwise or on overflow.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text);
std::optional<std::int64_t> ParseSigned(std::string_view text);

// "Name: value" lines (/proc/meminfo, one /proc/cpuinfo block): name and value trimmed.
std::map<std::string, std::string> ParseColonLines(std::string_view text);
// "KEY=value" lines with shell quoting (os-release, /etc/default/locale); comments skipped.
std::map<std::string, std::string> ParseShellAssignments(std::string_view text);

// /proc/meminfo values in kB, by name ("MemTotal").
std::map<std::string, std::uint64_t> ReadMemInfo(const SystemRoots& roots);
// /proc/cpuinfo, one map per "processor" block.
std::vector<std::map<std::string, std::string>> ReadCpuInfo(const SystemRoots& roots);
// Number of CPUs in a list such as "0-3,6" (/sys/devices/system/cpu/online); nullopt if malformed.
std::optional<std::uint32_t> CountCpuList(std::string_view list);
// The CPUs the kernel runs on: /sys/devices/system/cpu/online, else the /proc/cpuinfo blocks.
std::optional<std::uint32_t> OnlineCpuCount(const SystemRoots& roots);
// The number of physical packages: distinct "physical id" in /proc/cpuinfo (1 when there are
// processor blocks but none names a package).
std::optional<std::uint32_t> PackageCount(const SystemRoots& roots);

// /proc/sys/kernel/hostname.
std::optional<std::string> HostName(const SystemRoots& roots);
// The boot time (seconds since the epoch): "btime" in /proc/stat.
std::optional<std::time_t> BootTime(const SystemRoots& roots);
// One /sys/class/dmi/id attribute, trimmed; nullopt when missing, unreadable or empty.
std::optional<std::string> DmiField(const SystemRoots& roots, std::string_view name);
// /etc/os-release fields.
std::map<std::string, std::string> OsRelease(const SystemRoots& roots);
// The system's configured locale ("en_US.UTF-8"): LANG in /etc/default/locale, else in
// /etc/locale.conf.
std::optional<std::string> SystemLocale(const SystemRoots& roots);
// The Windows language identifier of a locale name ("de_DE.UTF-8" -> 0x0407), for the common
// locales; nullopt for others and for "C"/"POSIX".
std::optional<std::uint32_t> LocaleLanguageId(std::string_view locale);
// The time zone's name ("Europe/Berlin"): /etc/timezone, else the target of /etc/localtime below
// a "zoneinfo/" folder.
std::optional<std::string> TimeZoneName(const SystemRoots& roots);

// A CIM datetime in local time: "yyyymmddHHMMSS.mmmmmm+UUU" (UUU: minutes east of UTC, signed).
std::wstring CimDateTime(std::time_t seconds, long microseconds = 0);
// The local time's offset from UTC in minutes at `when` (east positive), and its daylight flag.
struct LocalOffset {
    long minutes = 0;
    bool daylight = false;
    std::string abbreviation;
};
LocalOffset LocalOffsetAt(std::time_t when);

std::wstring Wide(std::string_view utf8);

}  // namespace Lodestar::Wmi
