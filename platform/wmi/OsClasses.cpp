// Win32_OperatingSystem, Win32_ComputerSystem and Win32_TimeZone.
#include <dirent.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>

#include "platform/os/OsVersion.h"
#include "platform/wmi/Win32Classes.h"

namespace Lodestar::Wmi {
namespace {

// An empty value counts as absent, so a field such as PRETTY_NAME="" falls through to the next
// choice.
std::optional<std::string> Field(const std::map<std::string, std::string>& fields, const char* name) {
    const auto it = fields.find(name);
    if (it == fields.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// Asks the running kernel through uname, so this ignores the injected roots.
std::optional<std::string> MachineName() {
    utsname names{};
    if (::uname(&names) != 0) return std::nullopt;
    return std::string(names.machine);
}

// Only the listed machine names count as 64-bit; every other name, including an unknown one, is
// reported as 32-bit by the caller.
bool Is64BitMachine(std::string_view machine) {
    return machine == "x86_64" || machine == "aarch64" || machine == "ppc64" || machine == "ppc64le" ||
           machine == "s390x" || machine == "riscv64" || machine == "mips64" || machine == "loongarch64" ||
           machine == "sparc64";
}

// An absent value becomes null. A string is widened to UTF-16/32 text, and any other type is cast
// to std::uint64_t, which suits the unsigned counts passed here.
template <class T>
CimValue Optional(const std::optional<T>& v) {
    if (!v) return std::monostate{};
    if constexpr (std::is_same_v<T, std::string>) {
        return Wide(*v);
    } else {
        return static_cast<std::uint64_t>(*v);
    }
}

CimValue Text(const std::optional<std::string>& v) { return v ? CimValue(Wide(*v)) : CimValue(std::monostate{}); }

// Adds the named meminfo values in kB. If any name is missing the result is null, never a partial
// sum; MemTotal 8000000 plus SwapTotal 2000000 gives 10000000.
CimValue KiloBytes(const std::map<std::string, std::uint64_t>& mem, std::initializer_list<const char*> names) {
    std::uint64_t sum = 0;
    for (const char* name : names) {
        const auto it = mem.find(name);
        if (it == mem.end()) return std::monostate{};
        sum += it->second;
    }
    return sum;
}

// Counts the entries of the proc root whose names are all digits, so ".", ".." and "self" are
// skipped. The count is a snapshot that can change while the directory is read.
std::optional<std::uint32_t> CountProcesses(const SystemRoots& roots) {
    DIR* dir = ::opendir(roots.proc.c_str());
    if (dir == nullptr) return std::nullopt;
    std::uint32_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (ParseUnsigned(entry->d_name)) ++count;
    }
    ::closedir(dir);
    return count;
}

// PRETTY_NAME wins; otherwise NAME is joined to VERSION with a space when VERSION is present. With
// neither, the caption is null.
CimValue OsCaption(const std::map<std::string, std::string>& release) {
    if (const auto pretty = Field(release, "PRETTY_NAME")) return Wide(*pretty);
    if (const auto name = Field(release, "NAME")) {
        const auto version = Field(release, "VERSION");
        return Wide(version ? *name + " " + *version : *name);
    }
    return std::monostate{};
}

// A locale's language id as the four hex digits the instrumentation reports ("0409").
CimValue LocaleText(const std::optional<std::uint32_t>& id) {
    if (!id) return std::monostate{};
    wchar_t buffer[8];
    // The width of four pads small ids with zeros, and the 8-character buffer leaves room for the
    // terminator.
    std::swprintf(buffer, 8, L"%04X", static_cast<unsigned>(*id));
    return std::wstring(buffer);
}

// The chassis types of the system enclosure grouped as the PC system type counts them.
CimValue PcSystemType(const std::optional<std::string>& chassis) {
    // A missing or non-numeric chassis type gives null, while a numeric type not listed below
    // gives 0.
    if (!chassis) return std::monostate{};
    const auto type = ParseUnsigned(*chassis);
    if (!type) return std::monostate{};
    switch (*type) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 13:
    case 15:
    case 16:
    case 24:
    case 35:
    case 36:
        return std::uint64_t{1};  // desktop
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
    case 30:
    case 31:
    case 32:
        return std::uint64_t{2};  // mobile
    case 17:
    case 23:
    case 28:
    case 29:
        return std::uint64_t{4};  // enterprise server
    default:
        return std::uint64_t{0};  // unspecified
    }
}

// partOfDomain is set only when the kernel's own domain name supplies the domain.
struct DomainFacts {
    std::optional<std::string> domain;
    bool partOfDomain = false;
};

// The kernel's domain name when set, else the resolver's domain (its "domain" line, else the first
// "search" entry), else the workgroup a machine in no domain reports.
DomainFacts Domain(const SystemRoots& roots) {
    DomainFacts facts;
    // The literal "(none)" is treated the same as an unset kernel domain name.
    if (const auto kernel = ReadTrimmedLine(roots.proc / "sys/kernel/domainname"); kernel && *kernel != "(none)") {
        facts.domain = *kernel;
        facts.partOfDomain = true;
        return facts;
    }
    if (const auto resolv = ReadFileText(roots.etc / "resolv.conf", 64 * 1024)) {
        std::optional<std::string> search;
        std::string_view rest(*resolv);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = Trim(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // The keyword must be followed by a space or tab, so "domainname x" does not match
            // "domain". Only the first word after it is returned: "search one two" gives "one".
            const auto word = [&](std::string_view keyword) -> std::optional<std::string> {
                if (line.substr(0, keyword.size()) != keyword || line.size() == keyword.size()) return std::nullopt;
                const char after = line[keyword.size()];
                if (after != ' ' && after != '\t') return std::nullopt;
                std::string_view value = Trim(line.substr(keyword.size()));
                value = value.substr(0, value.find_first_of(" \t"));
                if (value.empty()) return std::nullopt;
                return std::string(value);
            };
            // A domain line ends the scan as soon as it is seen, even after search lines; of
            // several search lines only the first is kept.
            if (auto d = word("domain")) {
                facts.domain = d;
                return facts;
            }
            if (!search) search = word("search");
        }
        if (search) {
            facts.domain = search;
            return facts;
        }
    }
    // The resolver's domain and this fallback both leave partOfDomain false.
    facts.domain = "WORKGROUP";
    return facts;
}

// Only the first CPU block is checked. Padding the flags with spaces matches "hypervisor" as a
// whole word, so "hypervisor_x" or a flag at either end behave correctly.
bool HypervisorPresent(const std::vector<std::map<std::string, std::string>>& cpus) {
    if (cpus.empty()) return false;
    const auto it = cpus.front().find("flags");
    if (it == cpus.front().end()) return false;
    const std::string flags = " " + it->second + " ";
    return flags.find(" hypervisor ") != std::string::npos;
}

std::time_t Now() { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); }

// daylight is filled only when the two probes disagree about daylight saving.
struct ZoneFacts {
    LocalOffset standard;
    std::optional<LocalOffset> daylight;
};

// The zone's standard and daylight offsets, from local times in January and July of this year.
ZoneFacts Zone() {
    std::tm now{};
    const std::time_t t = Now();
    ::localtime_r(&t, &now);
    ZoneFacts facts;
    LocalOffset probes[2];
    for (int i = 0; i < 2; ++i) {
        std::tm probe{};
        probe.tm_year = now.tm_year;
        probe.tm_mon = i == 0 ? 0 : 6;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        probes[i] = LocalOffsetAt(::mktime(&probe));
    }
    // When both probes agree, the zone has no seasonal change and January stands as standard time.
    if (probes[0].daylight == probes[1].daylight) {
        facts.standard = probes[0];
    } else {
        // Whichever probe is in daylight time becomes daylight. A zone at +60 in January and +120
        // in July gives standard +60 and daylight +120.
        facts.standard = probes[0].daylight ? probes[1] : probes[0];
        facts.daylight = probes[0].daylight ? probes[0] : probes[1];
    }
    return facts;
}

std::wstring UtcCaption(long minutes, const std::wstring& zone) {
    wchar_t buffer[32];
    const long m = minutes < 0 ? -minutes : minutes;
    // The sign is printed separately from the absolute minutes: -330 gives "(UTC-05:30)" and 60
    // gives "(UTC+01:00)". A zone name, when known, follows after a space.
    std::swprintf(buffer, 32, L"(UTC%lc%02ld:%02ld)", minutes < 0 ? L'-' : L'+', m / 60, m % 60);
    return zone.empty() ? std::wstring(buffer) : std::wstring(buffer) + L" " + zone;
}

}  // namespace

const CimClass& OperatingSystemClass() {
    static const CimClass cls(L"Win32_OperatingSystem", {
                                                            {L"Name", CIM_STRING, true},
                                                            {L"Caption", CIM_STRING},
                                                            {L"Version", CIM_STRING},
                                                            {L"BuildNumber", CIM_STRING},
                                                            {L"OSArchitecture", CIM_STRING},
                                                            {L"OSType", CIM_UINT16},
                                                            {L"CSName", CIM_STRING},
                                                            {L"LastBootUpTime", CIM_DATETIME},
                                                            {L"LocalDateTime", CIM_DATETIME},
                                                            {L"InstallDate", CIM_DATETIME},
                                                            {L"CurrentTimeZone", CIM_SINT16},
                                                            {L"TotalVisibleMemorySize", CIM_UINT64},
                                                            {L"FreePhysicalMemory", CIM_UINT64},
                                                            {L"TotalVirtualMemorySize", CIM_UINT64},
                                                            {L"FreeVirtualMemory", CIM_UINT64},
                                                            {L"SizeStoredInPagingFiles", CIM_UINT64},
                                                            {L"FreeSpaceInPagingFiles", CIM_UINT64},
                                                            {L"NumberOfProcesses", CIM_UINT32},
                                                            {L"Locale", CIM_STRING},
                                                            {L"OSLanguage", CIM_UINT32},
                                                            {L"Primary", CIM_BOOLEAN},
                                                            {L"Status", CIM_STRING},
                                                        });
    return cls;
}

void ProduceOperatingSystem(const SystemRoots& roots, std::vector<CimInstance>& out) {
    CimInstance os(OperatingSystemClass());
    const auto release = OsRelease(roots);
    const CimValue caption = OsCaption(release);
    // Name and Caption carry the same value, and both are null without os-release.
    os.Set(L"Name", caption);
    os.Set(L"Caption", caption);
    if (const auto kernel = ReadTrimmedLine(roots.proc / "sys/kernel/osrelease")) {
        // Version is set only when the kernel release parses, while BuildNumber keeps the raw
        // release string whenever the file could be read.
        if (const auto v = Os::ParseKernelRelease(*kernel)) {
            os.Set(L"Version",
                   std::to_wstring(v->major) + L"." + std::to_wstring(v->minor) + L"." + std::to_wstring(v->build));
        }
        os.Set(L"BuildNumber", Wide(*kernel));
    }
    // The architecture comes from uname, so it ignores the injected roots.
    if (const auto machine = MachineName()) os.Set(L"OSArchitecture", Is64BitMachine(*machine) ? L"64-bit" : L"32-bit");
    os.Set(L"OSType", std::uint64_t{36});  // LINUX among the CIM operating system types
    os.Set(L"CSName", Text(HostName(roots)));
    if (const auto boot = BootTime(roots)) os.Set(L"LastBootUpTime", CimDateTime(*boot));
    const auto now = std::chrono::system_clock::now();
    // The remainder is the microsecond part of the current second; the same instant supplies
    // LocalDateTime and CurrentTimeZone.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    os.Set(L"LocalDateTime", CimDateTime(seconds, static_cast<long>(micros)));
    os.Set(L"CurrentTimeZone", static_cast<std::int64_t>(LocalOffsetAt(seconds).minutes));
    const auto mem = ReadMemInfo(roots);
    // MemAvailable, when the kernel reports it, is preferred over MemFree for both free physical
    // and free virtual memory.
    const bool hasAvailable = mem.count("MemAvailable") != 0;
    os.Set(L"TotalVisibleMemorySize", KiloBytes(mem, {"MemTotal"}));
    os.Set(L"FreePhysicalMemory", KiloBytes(mem, {hasAvailable ? "MemAvailable" : "MemFree"}));
    // Virtual memory is RAM plus swap, and it becomes null if either value is missing.
    os.Set(L"TotalVirtualMemorySize", KiloBytes(mem, {"MemTotal", "SwapTotal"}));
    os.Set(L"FreeVirtualMemory", KiloBytes(mem, {hasAvailable ? "MemAvailable" : "MemFree", "SwapFree"}));
    os.Set(L"SizeStoredInPagingFiles", KiloBytes(mem, {"SwapTotal"}));
    os.Set(L"FreeSpaceInPagingFiles", KiloBytes(mem, {"SwapFree"}));
    os.Set(L"NumberOfProcesses", Optional(CountProcesses(roots)));
    // Without a configured locale both properties stay unset. With an unknown locale, Locale is
    // set to null and OSLanguage stays unset.
    if (const auto locale = SystemLocale(roots)) {
        const auto id = LocaleLanguageId(*locale);
        os.Set(L"Locale", LocaleText(id));
        if (id) os.Set(L"OSLanguage", std::uint64_t{*id});
    }
    os.Set(L"Primary", true);
    os.Set(L"Status", L"OK");
    out.push_back(std::move(os));
}

const CimClass& ComputerSystemClass() {
    static const CimClass cls(L"Win32_ComputerSystem", {
                                                           {L"Name", CIM_STRING, true},
                                                           {L"Caption", CIM_STRING},
                                                           {L"DNSHostName", CIM_STRING},
                                                           {L"Domain", CIM_STRING},
                                                           {L"PartOfDomain", CIM_BOOLEAN},
                                                           {L"Workgroup", CIM_STRING},
                                                           {L"Manufacturer", CIM_STRING},
                                                           {L"Model", CIM_STRING},
                                                           {L"SystemFamily", CIM_STRING},
                                                           {L"SystemSKUNumber", CIM_STRING},
                                                           {L"SystemType", CIM_STRING},
                                                           {L"PCSystemType", CIM_UINT16},
                                                           {L"TotalPhysicalMemory", CIM_UINT64},
                                                           {L"NumberOfProcessors", CIM_UINT32},
                                                           {L"NumberOfLogicalProcessors", CIM_UINT32},
                                                           {L"HypervisorPresent", CIM_BOOLEAN},
                                                           {L"CurrentTimeZone", CIM_SINT16},
                                                           {L"DaylightInEffect", CIM_BOOLEAN},
                                                           {L"Status", CIM_STRING},
                                                       });
    return cls;
}

void ProduceComputerSystem(const SystemRoots& roots, std::vector<CimInstance>& out) {
    CimInstance cs(ComputerSystemClass());
    // One host-name value fills Name, Caption and DNSHostName.
    const CimValue host = Text(HostName(roots));
    cs.Set(L"Name", host);
    cs.Set(L"Caption", host);
    cs.Set(L"DNSHostName", host);
    const DomainFacts domain = Domain(roots);
    cs.Set(L"Domain", Text(domain.domain));
    cs.Set(L"PartOfDomain", domain.partOfDomain);
    // Outside a kernel domain, Workgroup is always "WORKGROUP", even when Domain holds a resolver
    // domain.
    if (!domain.partOfDomain) cs.Set(L"Workgroup", L"WORKGROUP");
    cs.Set(L"Manufacturer", Text(DmiField(roots, "sys_vendor")));
    cs.Set(L"Model", Text(DmiField(roots, "product_name")));
    cs.Set(L"SystemFamily", Text(DmiField(roots, "product_family")));
    cs.Set(L"SystemSKUNumber", Text(DmiField(roots, "product_sku")));
    if (const auto machine = MachineName()) {
        if (*machine == "x86_64") {
            cs.Set(L"SystemType", L"x64-based PC");
        } else if (*machine == "aarch64") {
            cs.Set(L"SystemType", L"ARM64-based PC");
        } else if (machine->size() == 4 && (*machine)[0] == 'i' && machine->substr(2) == "86") {
            cs.Set(L"SystemType", L"X86-based PC");
        } else {
            // Any other machine name is reported as it is.
            cs.Set(L"SystemType", Wide(*machine));
        }
    }
    cs.Set(L"PCSystemType", PcSystemType(DmiField(roots, "chassis_type")));
    const auto mem = ReadMemInfo(roots);
    // MemTotal is given in kB; multiplying by 1024 reports bytes.
    if (const auto it = mem.find("MemTotal"); it != mem.end()) cs.Set(L"TotalPhysicalMemory", it->second * 1024);
    // Physical packages and online logical CPUs come from separate readers, so the two counts can
    // use different sources.
    cs.Set(L"NumberOfProcessors", Optional(PackageCount(roots)));
    cs.Set(L"NumberOfLogicalProcessors", Optional(OnlineCpuCount(roots)));
    const auto cpus = ReadCpuInfo(roots);
    // Without cpuinfo, HypervisorPresent stays unset instead of false.
    if (!cpus.empty()) cs.Set(L"HypervisorPresent", HypervisorPresent(cpus));
    const LocalOffset offset = LocalOffsetAt(Now());
    cs.Set(L"CurrentTimeZone", static_cast<std::int64_t>(offset.minutes));
    cs.Set(L"DaylightInEffect", offset.daylight);
    cs.Set(L"Status", L"OK");
    out.push_back(std::move(cs));
}

const CimClass& TimeZoneClass() {
    static const CimClass cls(L"Win32_TimeZone", {
                                                     {L"StandardName", CIM_STRING, true},
                                                     {L"DaylightName", CIM_STRING},
                                                     {L"Caption", CIM_STRING},
                                                     {L"Description", CIM_STRING},
                                                     {L"Bias", CIM_SINT32},
                                                     {L"StandardBias", CIM_SINT32},
                                                     {L"DaylightBias", CIM_SINT32},
                                                 });
    return cls;
}

void ProduceTimeZone(const SystemRoots& roots, std::vector<CimInstance>& out) {
    CimInstance tz(TimeZoneClass());
    const ZoneFacts zone = Zone();
    const auto name = TimeZoneName(roots);
    const std::wstring zoneName = name ? Wide(*name) : std::wstring();
    // An empty abbreviation becomes null.
    const auto abbreviation = [](const LocalOffset& o) -> CimValue {
        if (o.abbreviation.empty()) return std::monostate{};
        return Wide(o.abbreviation);
    };
    tz.Set(L"StandardName", abbreviation(zone.standard));
    // A zone without daylight saving reports its standard abbreviation as DaylightName as well.
    tz.Set(L"DaylightName", abbreviation(zone.daylight ? *zone.daylight : zone.standard));
    tz.Set(L"Caption", UtcCaption(zone.standard.minutes, zoneName));
    if (name) tz.Set(L"Description", zoneName);
    // Bias is the standard offset in minutes east, as LocalOffsetAt produced it.
    tz.Set(L"Bias", static_cast<std::int64_t>(zone.standard.minutes));
    tz.Set(L"StandardBias", std::int64_t{0});
    // The difference between the daylight and standard offsets: 120 - 60 gives 60, and 0 without
    // daylight saving.
    tz.Set(L"DaylightBias",
           static_cast<std::int64_t>(zone.daylight ? zone.daylight->minutes - zone.standard.minutes : 0));
    out.push_back(std::move(tz));
}

}  // namespace Lodestar::Wmi
