// Win32_Processor, Win32_BIOS and Win32_BaseBoard.
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/wmi/Win32Classes.h"

namespace Lodestar::Wmi {
namespace {

// Maps an absent field to a null value, so callers can Set the result without checking it.
CimValue Text(const std::optional<std::string>& v) { return v ? CimValue(Wide(*v)) : CimValue(std::monostate{}); }

// The uname machine string, such as x86_64; it is empty when uname fails, which later leaves the
// width and architecture properties null.
std::string Machine() {
    utsname names{};
    if (::uname(&names) != 0) return {};
    return names.machine;
}

const std::string* Find(const std::map<std::string, std::string>& block, const char* name) {
    const auto it = block.find(name);
    // An empty value counts as missing, so a key with nothing after its colon is treated like an
    // absent key.
    return it == block.end() || it->second.empty() ? nullptr : &it->second;
}

// "1024K" / "32768K" / "8M" -> kilobytes.
std::optional<std::uint64_t> CacheKiloBytes(std::string_view size) {
    size = Trim(size);
    std::uint64_t scale = 1;
    // "8M" gives 8 * 1024 = 8192 and "1024K" gives 1024; a value without a K, k or M suffix is
    // refused.
    if (!size.empty() && (size.back() == 'K' || size.back() == 'k')) {
        size.remove_suffix(1);
    } else if (!size.empty() && size.back() == 'M') {
        size.remove_suffix(1);
        scale = 1024;
    } else {
        return std::nullopt;  // plain bytes are not written by the kernel here
    }
    const auto value = ParseUnsigned(size);
    if (!value) return std::nullopt;
    return *value * scale;
}

// The size of the level-`level` cache of one CPU (/sys/devices/system/cpu/cpuN/cache/indexM).
std::optional<std::uint64_t> CacheSize(const SystemRoots& roots, const std::string& cpu, int level) {
    // Scans index0 to index15 for the first unified cache of the requested level; Data and
    // Instruction caches are skipped, and a missing type file counts as unified.
    for (int index = 0; index < 16; ++index) {
        const auto dir = roots.sys / "devices/system/cpu" / ("cpu" + cpu) / "cache" / ("index" + std::to_string(index));
        const auto l = ReadTrimmedLine(dir / "level");
        if (!l || ParseUnsigned(*l) != static_cast<std::uint64_t>(level)) continue;
        const auto type = ReadTrimmedLine(dir / "type");
        if (type && *type != "Unified") continue;
        // The first matching index that has a size file decides, even when that size does not
        // parse.
        if (const auto size = ReadTrimmedLine(dir / "size")) return CacheKiloBytes(*size);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Megahertz(const std::string* text) {
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    const double mhz = std::strtod(text->c_str(), &end);
    // Rejects text with no leading number, zero, negatives, NaN (which fails mhz > 0) and values
    // above 1e6; "2893.6" rounds to 2894.
    if (end == text->c_str() || !(mhz > 0) || mhz > 1e6) return std::nullopt;
    return static_cast<std::uint64_t>(std::lround(mhz));
}

std::optional<std::uint64_t> FrequencyFile(const SystemRoots& roots, const std::string& cpu, const char* file) {
    const auto khz = ReadTrimmedLine(roots.sys / "devices/system/cpu" / ("cpu" + cpu) / "cpufreq" / file);
    if (!khz) return std::nullopt;
    const auto value = ParseUnsigned(*khz);
    if (!value || *value == 0) return std::nullopt;
    // sysfs gives kHz; adding 500 before dividing rounds to the nearest MHz, so 2899500 becomes
    // 2900 and 3400000 becomes 3400.
    return (*value + 500) / 1000;
}

// "MM/DD/YYYY" (the DMI BIOS date) -> a CIM datetime at midnight UTC.
CimValue BiosDate(const std::optional<std::string>& date) {
    // MM/DD/YYYY becomes YYYYMMDD followed by 000000.000000+000, 25 characters in all, which fit
    // the 32-character buffer; the year is only required to parse.
    if (!date || date->size() != 10 || (*date)[2] != '/' || (*date)[5] != '/') return std::monostate{};
    const auto month = ParseUnsigned(date->substr(0, 2));
    const auto day = ParseUnsigned(date->substr(3, 2));
    const auto year = ParseUnsigned(date->substr(6, 4));
    if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::monostate{};
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"%04u%02u%02u000000.000000+000", static_cast<unsigned>(*year),
                  static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    return std::wstring(buffer);
}

// "major.minor" (bios_release, ec_firmware_release) -> the two numbers, each 0..255.
void SetRelease(CimInstance& instance, const std::optional<std::string>& release, const wchar_t* major,
                const wchar_t* minor) {
    // Both parts must parse and be at most 255, or neither property is set: "5.17" sets 5 and 17,
    // while "5" or "5.300" sets nothing.
    if (!release) return;
    const std::size_t dot = release->find('.');
    if (dot == std::string::npos) return;
    const auto a = ParseUnsigned(std::string_view(*release).substr(0, dot));
    const auto b = ParseUnsigned(std::string_view(*release).substr(dot + 1));
    if (!a || !b || *a > 255 || *b > 255) return;
    instance.Set(major, *a);
    instance.Set(minor, *b);
}

}  // namespace

const CimClass& ProcessorClass() {
    static const CimClass cls(L"Win32_Processor", {
                                                      {L"DeviceID", CIM_STRING, true},
                                                      {L"Name", CIM_STRING},
                                                      {L"Caption", CIM_STRING},
                                                      {L"Description", CIM_STRING},
                                                      {L"Manufacturer", CIM_STRING},
                                                      {L"NumberOfCores", CIM_UINT32},
                                                      {L"NumberOfLogicalProcessors", CIM_UINT32},
                                                      {L"MaxClockSpeed", CIM_UINT32},
                                                      {L"CurrentClockSpeed", CIM_UINT32},
                                                      {L"L2CacheSize", CIM_UINT32},
                                                      {L"L3CacheSize", CIM_UINT32},
                                                      {L"AddressWidth", CIM_UINT16},
                                                      {L"DataWidth", CIM_UINT16},
                                                      {L"Architecture", CIM_UINT16},
                                                      {L"ProcessorType", CIM_UINT16},
                                                      {L"Status", CIM_STRING},
                                                  });
    return cls;
}

void ProduceProcessors(const SystemRoots& roots, std::vector<CimInstance>& out) {
    const auto blocks = ReadCpuInfo(roots);
    // Packages in the order of their first logical processor.
    std::vector<std::pair<std::string, std::vector<const std::map<std::string, std::string>*>>> packages;
    // Groups cpuinfo blocks by physical id with a linear search, so ids 0,1,0,1 give packages "0"
    // then "1", each with two blocks; a block without an id joins package "0".
    for (const auto& b : blocks) {
        const std::string* id = Find(b, "physical id");
        const std::string key = id ? *id : "0";
        auto it = packages.begin();
        while (it != packages.end() && it->first != key) ++it;
        if (it == packages.end()) {
            packages.push_back({key, {}});
            it = packages.end() - 1;
        }
        it->second.push_back(&b);
    }
    if (packages.empty()) packages.push_back({"0", {}});  // a machine has a processor, even unread

    const std::string machine = Machine();
    // Only these two machine names count as 64-bit; every other name reports 32 where widths are
    // set.
    const bool wide = machine == "x86_64" || machine == "aarch64";
    std::optional<std::uint64_t> architecture;
    // Each later check overrides the earlier ones; i386, i486, i586 and i686 all match the i?86
    // test and map to 0, and unlisted machines leave Architecture null.
    if (machine == "x86_64") architecture = 9;
    if (machine == "aarch64") architecture = 12;
    if (machine == "arm" || machine.rfind("armv", 0) == 0) architecture = 5;
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") architecture = 0;

    for (std::size_t p = 0; p < packages.size(); ++p) {
        CimInstance cpu(ProcessorClass());
        // DeviceID numbers packages by their position in first-seen order, not by physical id.
        cpu.Set(L"DeviceID", L"CPU" + std::to_wstring(p));
        if (!machine.empty()) {
            cpu.Set(L"AddressWidth", std::uint64_t{wide ? 64u : 32u});
            cpu.Set(L"DataWidth", std::uint64_t{wide ? 64u : 32u});
        }
        if (architecture) cpu.Set(L"Architecture", *architecture);
        cpu.Set(L"ProcessorType", std::uint64_t{3});  // central processor
        cpu.Set(L"Status", L"OK");
        const auto& logical = packages[p].second;
        // Without cpuinfo blocks the instance keeps only DeviceID, the widths, Architecture,
        // ProcessorType and Status.
        if (logical.empty()) {
            out.push_back(std::move(cpu));
            continue;
        }
        // Name, vendor, model and frequency fields come from the first logical processor of the
        // package only.
        const auto& first = *logical.front();
        if (const std::string* name = Find(first, "model name")) cpu.Set(L"Name", Wide(*name));
        const std::string* vendor = Find(first, "vendor_id");
        if (vendor) cpu.Set(L"Manufacturer", Wide(*vendor));
        const std::string* family = Find(first, "cpu family");
        const std::string* model = Find(first, "model");
        const std::string* stepping = Find(first, "stepping");
        if (family && model && stepping) {
            // The prefix follows vendor and width; an unrecognised vendor on a 64-bit machine
            // yields e.g. "x64 Family 6 Model 158 Stepping 10".
            std::string prefix = wide ? "x64" : "x86";
            if (vendor && *vendor == "GenuineIntel") prefix = wide ? "Intel64" : "x86";
            if (vendor && *vendor == "AuthenticAMD") prefix = wide ? "AMD64" : "x86";
            const std::wstring description =
                Wide(prefix + " Family " + *family + " Model " + *model + " Stepping " + *stepping);
            cpu.Set(L"Caption", description);
            cpu.Set(L"Description", description);
        }
        // The logical processors are the cpuinfo blocks grouped into this package.
        cpu.Set(L"NumberOfLogicalProcessors", static_cast<std::uint64_t>(logical.size()));
        std::optional<std::uint64_t> cores;
        // A "cpu cores" entry is used first; if it does not parse, the count falls through to
        // distinct core ids.
        if (const std::string* c = Find(first, "cpu cores")) cores = ParseUnsigned(*c);
        if (!cores) {
            std::vector<std::string> coreIds;
            // Counts distinct core ids, so 0,1,0,1 gives 2; a single block without a core id
            // abandons the count and NumberOfCores stays null.
            for (const auto* b : logical) {
                const std::string* id = Find(*b, "core id");
                if (id == nullptr) {
                    coreIds.clear();
                    break;
                }
                if (std::find(coreIds.begin(), coreIds.end(), *id) == coreIds.end()) coreIds.push_back(*id);
            }
            if (!coreIds.empty()) cores = coreIds.size();
        }
        if (cores) cpu.Set(L"NumberOfCores", *cores);
        const std::string* processor = Find(first, "processor");
        // The first block's processor number names the sysfs cpuN directory used for frequencies
        // and caches, defaulting to cpu0.
        const std::string number = processor ? *processor : "0";
        const auto current = Megahertz(Find(first, "cpu MHz"));
        // MaxClockSpeed prefers the cpufreq maximum and falls back to the cpuinfo MHz;
        // CurrentClockSpeed below prefers cpuinfo and falls back to scaling_cur_freq.
        auto max = FrequencyFile(roots, number, "cpuinfo_max_freq");
        if (!max) max = current;
        if (max) cpu.Set(L"MaxClockSpeed", *max);
        if (current) {
            cpu.Set(L"CurrentClockSpeed", *current);
        } else if (const auto cur = FrequencyFile(roots, number, "scaling_cur_freq")) {
            cpu.Set(L"CurrentClockSpeed", *cur);
        }
        // Cache sizes are read for that one logical CPU, in the kilobytes CacheKiloBytes computes.
        if (const auto l2 = CacheSize(roots, number, 2)) cpu.Set(L"L2CacheSize", *l2);
        if (const auto l3 = CacheSize(roots, number, 3)) cpu.Set(L"L3CacheSize", *l3);
        out.push_back(std::move(cpu));
    }
}

const CimClass& BiosClass() {
    static const CimClass cls(L"Win32_BIOS", {
                                                 {L"Name", CIM_STRING, true},
                                                 {L"Caption", CIM_STRING},
                                                 {L"Description", CIM_STRING},
                                                 {L"Manufacturer", CIM_STRING},
                                                 {L"Version", CIM_STRING},
                                                 {L"SMBIOSBIOSVersion", CIM_STRING},
                                                 {L"ReleaseDate", CIM_DATETIME},
                                                 {L"SerialNumber", CIM_STRING},
                                                 {L"SystemBiosMajorVersion", CIM_UINT8},
                                                 {L"SystemBiosMinorVersion", CIM_UINT8},
                                                 {L"EmbeddedControllerMajorVersion", CIM_UINT8},
                                                 {L"EmbeddedControllerMinorVersion", CIM_UINT8},
                                                 {L"SMBIOSPresent", CIM_BOOLEAN},
                                                 {L"PrimaryBIOS", CIM_BOOLEAN},
                                                 {L"Status", CIM_STRING},
                                             });
    return cls;
}

void ProduceBios(const SystemRoots& roots, std::vector<CimInstance>& out) {
    CimInstance bios(BiosClass());
    // Name is the key and takes the bios_version text, as do Caption, Description, Version and
    // SMBIOSBIOSVersion; a missing version makes all five null.
    const CimValue version = Text(DmiField(roots, "bios_version"));
    bios.Set(L"Name", version);
    bios.Set(L"Caption", version);
    bios.Set(L"Description", version);
    bios.Set(L"Version", version);
    bios.Set(L"SMBIOSBIOSVersion", version);
    bios.Set(L"Manufacturer", Text(DmiField(roots, "bios_vendor")));
    bios.Set(L"ReleaseDate", BiosDate(DmiField(roots, "bios_date")));
    bios.Set(L"SerialNumber", Text(DmiField(roots, "product_serial")));
    SetRelease(bios, DmiField(roots, "bios_release"), L"SystemBiosMajorVersion", L"SystemBiosMinorVersion");
    SetRelease(bios, DmiField(roots, "ec_firmware_release"), L"EmbeddedControllerMajorVersion",
               L"EmbeddedControllerMinorVersion");
    std::error_code error;
    // The error_code overload keeps a missing or unreadable directory from throwing; in that case
    // it reports false.
    bios.Set(L"SMBIOSPresent", std::filesystem::is_directory(roots.sys / "class/dmi/id", error));
    // PrimaryBIOS and Status are fixed values, not read from the machine.
    bios.Set(L"PrimaryBIOS", true);
    bios.Set(L"Status", L"OK");
    out.push_back(std::move(bios));
}

const CimClass& BaseBoardClass() {
    static const CimClass cls(L"Win32_BaseBoard", {
                                                      {L"Tag", CIM_STRING, true},
                                                      {L"Name", CIM_STRING},
                                                      {L"Caption", CIM_STRING},
                                                      {L"Description", CIM_STRING},
                                                      {L"Manufacturer", CIM_STRING},
                                                      {L"Product", CIM_STRING},
                                                      {L"Version", CIM_STRING},
                                                      {L"SerialNumber", CIM_STRING},
                                                      {L"HostingBoard", CIM_BOOLEAN},
                                                      {L"Status", CIM_STRING},
                                                  });
    return cls;
}

void ProduceBaseBoard(const SystemRoots& roots, std::vector<CimInstance>& out) {
    CimInstance board(BaseBoardClass());
    // The key Tag and three text properties are fixed to "Base Board", so the single instance
    // always has the same RelPath.
    for (const wchar_t* name : {L"Tag", L"Name", L"Caption", L"Description"}) board.Set(name, L"Base Board");
    // Absent DMI board fields become null through Text.
    board.Set(L"Manufacturer", Text(DmiField(roots, "board_vendor")));
    board.Set(L"Product", Text(DmiField(roots, "board_name")));
    board.Set(L"Version", Text(DmiField(roots, "board_version")));
    board.Set(L"SerialNumber", Text(DmiField(roots, "board_serial")));
    board.Set(L"HostingBoard", true);
    board.Set(L"Status", L"OK");
    out.push_back(std::move(board));
}

}  // namespace Lodestar::Wmi
