// The provider's classes read from a fake /proc, /sys and /etc tree: every property from its
// source, nulls where a source is missing or malformed, and WHERE / SELECT on known facts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <map>
#include <regex>

#include "tests/testing/ScopedEnv.h"
#include "tests/platform/wmi/FakeMachine.h"
#include "tests/platform/wmi/WbemTestSupport.h"

using namespace Lodestar::Testing;
using Lodestar::Wmi::SystemRoots;

namespace {

using Expectations = std::map<std::wstring, std::wstring>;

// Each test gets its own fake machine and sets the TZ variable, so expected datetimes and offsets
// do not depend on the host.
class FakeMachineTest : public ::testing::Test {
protected:
    // Local time is UTC here, so datetimes and offsets are known.
    void SetUp() override { tzset(); }
    // tz_ is reset first so the earlier TZ value is restored before tzset reloads it; in the other
    // order the zone would stay on the test's value.
    void TearDown() override {
        tz_.reset();
        tzset();
    }

    // The single object of `cls` from `roots`, checked against `expected`.
    void ExpectOne(const SystemRoots& roots, const std::wstring& cls, const Expectations& expected) {
        // A fresh connection on each call lets a test rewrite a source between two checks and see
        // the new value, as the domain check does.
        auto services = ConnectLocal(roots);
        const auto rows = Rows(services.get(), L"SELECT * FROM " + cls);
        // Every class checked this way must yield exactly one object; the class name is printed on
        // failure.
        ASSERT_EQ(rows.size(), 1u) << std::string(cls.begin(), cls.end());
        ExpectProperties(rows[0].get(), expected);
    }
    // Only the properties listed are compared; all others may hold anything.
    static void ExpectProperties(IWbemClassObject* object, const Expectations& expected) {
        for (const auto& [name, value] : expected)
            EXPECT_EQ(Show(object, name.c_str()), value) << std::string(name.begin(), name.end());
    }

    // The member initialiser runs before SetUp, so TZ is already UTC0 when SetUp calls tzset.
    std::unique_ptr<ScopedEnv> tz_ = std::make_unique<ScopedEnv>("TZ", "UTC0");
    FakeMachine machine_;
};

TEST_F(FakeMachineTest, OperatingSystemComputerSystemAndTimeZone) {
    // Traced from the sources: Version keeps 6.1.0 from the osrelease text before the dash.
    // FreePhysicalMemory is MemAvailable, not MemFree. TotalVirtualMemorySize is 8000000 + 2000000
    // kB of memory and swap, and FreeVirtualMemory is 5000000 + 1500000. NumberOfProcesses counts
    // the two process folders, not the processes line of stat. Locale 0407 is the hex form of
    // OSLanguage 1031, both derived from LANG=de_DE.
    ExpectOne(machine_.Roots(), L"Win32_OperatingSystem",
              {{L"Name", L"BSTR:Fake Linux 12 (test)"},
               {L"Caption", L"BSTR:Fake Linux 12 (test)"},
               {L"Version", L"BSTR:6.1.0"},
               {L"BuildNumber", L"BSTR:6.1.0-18-amd64"},
               {L"OSArchitecture", L"BSTR:64-bit"},
               {L"OSType", L"I4:36"},
               {L"CSName", L"BSTR:fakehost"},
               {L"LastBootUpTime", L"BSTR:20231114221320.000000+000"},
               {L"InstallDate", L"NULL"},
               {L"CurrentTimeZone", L"I2:0"},
               {L"TotalVisibleMemorySize", L"BSTR:8000000"},
               {L"FreePhysicalMemory", L"BSTR:5000000"},
               {L"TotalVirtualMemorySize", L"BSTR:10000000"},
               {L"FreeVirtualMemory", L"BSTR:6500000"},
               {L"SizeStoredInPagingFiles", L"BSTR:2000000"},
               {L"FreeSpaceInPagingFiles", L"BSTR:1500000"},
               {L"NumberOfProcesses", L"I4:2"},
               {L"Locale", L"BSTR:0407"},
               {L"OSLanguage", L"I4:1031"},
               {L"Primary", L"BOOL:true"},
               {L"Status", L"BSTR:OK"},
               {L"SerialNumber", L"MISSING"}});
    auto services = ConnectLocal(machine_.Roots());
    const auto os = Rows(services.get(), L"SELECT LocalDateTime FROM Win32_OperatingSystem");
    ASSERT_EQ(os.size(), 1u);
    // LocalDateTime follows the real clock, so only its shape and its +000 offset from the UTC
    // zone are checked.
    EXPECT_TRUE(std::regex_match(Text(os[0].get(), L"LocalDateTime"), std::wregex(LR"(\d{14}\.\d{6}\+000)")));

    // TotalPhysicalMemory is MemTotal in bytes, 8000000 × 1024 = 8192000000. NumberOfProcessors is
    // 1 because every processor block has physical id 0. HypervisorPresent follows the hypervisor
    // flag, and Domain comes from the first search entry while domainname is "(none)".
    ExpectOne(machine_.Roots(), L"Win32_ComputerSystem",
              {{L"Name", L"BSTR:fakehost"},
               {L"DNSHostName", L"BSTR:fakehost"},
               {L"Domain", L"BSTR:corp.example.com"},
               {L"PartOfDomain", L"BOOL:false"},
               {L"Workgroup", L"BSTR:WORKGROUP"},
               {L"Manufacturer", L"BSTR:Fake Systems Inc."},
               {L"Model", L"BSTR:FakeBook 9000"},
               {L"SystemFamily", L"BSTR:FakeBook"},
               {L"SystemSKUNumber", L"NULL"},
               {L"PCSystemType", L"I4:2"},
               {L"TotalPhysicalMemory", L"BSTR:8192000000"},
               {L"NumberOfProcessors", L"I4:1"},
               {L"NumberOfLogicalProcessors", L"I4:4"},
               {L"HypervisorPresent", L"BOOL:true"},
               {L"CurrentTimeZone", L"I2:0"},
               {L"DaylightInEffect", L"BOOL:false"}});

    // A real domainname replaces the search entry: the machine then counts as part of a domain and
    // has no workgroup.
    machine_.Write("proc/sys/kernel/domainname", "nis.example\n");
    ExpectOne(machine_.Roots(), L"Win32_ComputerSystem",
              {{L"Domain", L"BSTR:nis.example"}, {L"PartOfDomain", L"BOOL:true"}, {L"Workgroup", L"NULL"}});

    tz_.reset();  // before the next one, which would otherwise be undone by this one's restore
    // With this zone, StandardName and DaylightName come from TZ, while Caption and Description
    // take the name in etc/timezone.
    tz_ = std::make_unique<ScopedEnv>("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    ExpectOne(machine_.Roots(), L"Win32_TimeZone",
              {{L"StandardName", L"BSTR:CET"},
               {L"DaylightName", L"BSTR:CEST"},
               {L"Caption", L"BSTR:(UTC+01:00) Europe/Berlin"},
               {L"Description", L"BSTR:Europe/Berlin"},
               {L"Bias", L"I4:60"},
               {L"StandardBias", L"I4:0"},
               {L"DaylightBias", L"I4:60"}});
}

TEST_F(FakeMachineTest, ProcessorBiosAndBaseBoard) {
    // CurrentClockSpeed rounds 2999.6 MHz to 3000. L2CacheSize is the 256K index, and L3CacheSize
    // is 12M = 12 × 1024 = 12288 KB. Description is built from family 6, model 158 and stepping
    // 10.
    ExpectOne(machine_.Roots(), L"Win32_Processor",
              {{L"DeviceID", L"BSTR:CPU0"},
               {L"Name", L"BSTR:Fake(R) Core(TM) i7 CPU @ 3.00GHz"},
               {L"Manufacturer", L"BSTR:GenuineIntel"},
               {L"Description", L"BSTR:Intel64 Family 6 Model 158 Stepping 10"},
               {L"NumberOfCores", L"I4:2"},
               {L"NumberOfLogicalProcessors", L"I4:4"},
               {L"MaxClockSpeed", L"I4:4500"},
               {L"CurrentClockSpeed", L"I4:3000"},
               {L"L2CacheSize", L"I4:256"},
               {L"L3CacheSize", L"I4:12288"},
               {L"AddressWidth", L"I4:64"},
               {L"ProcessorType", L"I4:3"}});
    // ReleaseDate reorders the month/day/year of bios_date with a zero time. bios_release 5.19
    // splits into 5 and 19. SerialNumber is null because product_serial is a folder.
    ExpectOne(machine_.Roots(), L"Win32_BIOS",
              {{L"Name", L"BSTR:1.2.3"},
               {L"SMBIOSBIOSVersion", L"BSTR:1.2.3"},
               {L"Manufacturer", L"BSTR:Fake BIOS Co."},
               {L"ReleaseDate", L"BSTR:20230314000000.000000+000"},
               {L"SystemBiosMajorVersion", L"UI1:5"},
               {L"SystemBiosMinorVersion", L"UI1:19"},
               {L"EmbeddedControllerMajorVersion", L"NULL"},
               {L"SerialNumber", L"NULL"},  // unreadable
               {L"SMBIOSPresent", L"BOOL:true"},
               {L"PrimaryBIOS", L"BOOL:true"}});
    // Version is null because no board_version file is written.
    ExpectOne(machine_.Roots(), L"Win32_BaseBoard",
              {{L"Tag", L"BSTR:Base Board"},
               {L"Manufacturer", L"BSTR:Fake Boards"},
               {L"Product", L"BSTR:FB-1"},
               {L"Version", L"NULL"},
               {L"HostingBoard", L"BOOL:true"}});
}

TEST_F(FakeMachineTest, LogicalDisksAndNetworkAdapters) {
    auto services = ConnectLocal(machine_.Roots());
    const auto disks = Rows(services.get(), L"SELECT * FROM Win32_LogicalDisk");
    ASSERT_EQ(disks.size(), 3u);  // proc and tmpfs are no disks
    // Access is 3 for this rw mount and 1 for the ro mount below.
    ExpectProperties(disks[0].get(), {{L"DeviceID", L"BSTR:/"},
                                      {L"DriveType", L"I4:3"},
                                      {L"Description", L"BSTR:Local Fixed Disk"},
                                      {L"MediaType", L"I4:12"},
                                      {L"FileSystem", L"BSTR:ext4"},
                                      {L"Access", L"I4:3"},
                                      {L"ProviderName", L"NULL"}});
    // The mount point "/" is the host's real root, not a path in the fake tree, so its size is
    // only checked to be present.
    EXPECT_FALSE(Text(disks[0].get(), L"Size").empty());  // the real root's size
    // The \040 escape is decoded to a space. The removable flag of fakedisk2 gives DriveType 2,
    // and its mount point does not exist, so Size and FreeSpace are null.
    ExpectProperties(disks[1].get(), {{L"DeviceID", L"BSTR:/nonexistent/lodestar usb"},
                                      {L"DriveType", L"I4:2"},
                                      {L"MediaType", L"I4:11"},
                                      {L"Access", L"I4:1"},
                                      {L"Size", L"NULL"},
                                      {L"FreeSpace", L"NULL"}});
    // For the nfs4 mount the source becomes ProviderName.
    ExpectProperties(disks[2].get(), {{L"DeviceID", L"BSTR:/nonexistent/nfs"},
                                      {L"DriveType", L"I4:4"},
                                      {L"Description", L"BSTR:Network Connection"},
                                      {L"ProviderName", L"BSTR:server:/export"},
                                      {L"Size", L"NULL"}});

    const auto adapters = Rows(services.get(), L"SELECT * FROM Win32_NetworkAdapterConfiguration");
    ASSERT_EQ(adapters.size(), 1u);  // loopback is left out
    // The Caption pads the ifindex of 7 to eight digits, and the MAC address is upper-cased.
    ExpectProperties(adapters[0].get(), {{L"Index", L"I4:7"},
                                         {L"InterfaceIndex", L"I4:7"},
                                         {L"Caption", L"BSTR:[00000007] fake0"},
                                         {L"Description", L"BSTR:fake0"},
                                         {L"MACAddress", L"BSTR:02:AB:CD:00:00:01"},
                                         {L"MTU", L"I4:1500"},
                                         {L"IPEnabled", L"BOOL:false"},
                                         {L"DHCPEnabled", L"NULL"},
                                         {L"ServiceName", L"NULL"},
                                         {L"DNSHostName", L"BSTR:fakehost"}});
}

TEST_F(FakeMachineTest, Processes) {
    // The times below are derived from clock ticks, so the test requires 100 ticks per second.
    ASSERT_EQ(sysconf(_SC_CLK_TCK), 100);
    auto services = ConnectLocal(machine_.Roots());
    const auto tool = Rows(services.get(), L"SELECT * FROM Win32_Process WHERE ProcessId = 4242");
    ASSERT_EQ(tool.size(), 1u);
    // Traced from proc/4242/stat: PageFaults is 1500 minor + 20 major faults. SessionId is the
    // session field 4200. CreationDate is 500 ticks, 5 s, after the boot time. UserModeTime is 250
    // ticks = 2.5 s = 25000000 units of 100 ns, and KernelModeTime is 125 ticks = 12500000.
    // WorkingSetSize is 300 resident pages times the page size. The quoted CommandLine wraps the
    // arguments that contain spaces.
    ExpectProperties(tool[0].get(), {{L"Handle", L"BSTR:4242"},
                                     {L"ProcessId", L"I4:4242"},
                                     {L"ParentProcessId", L"I4:17"},
                                     {L"Name", L"BSTR:fake tool"},
                                     {L"Caption", L"BSTR:fake tool"},
                                     {L"ExecutablePath", L"BSTR:/usr/bin/fake tool"},
                                     {L"CommandLine", L"BSTR:\"/usr/bin/fake tool\" --name \"two words\""},
                                     {L"CreationDate", L"BSTR:20231114221325.000000+000"},
                                     {L"ThreadCount", L"I4:3"},
                                     {L"SessionId", L"I4:4200"},
                                     {L"PageFaults", L"I4:1520"},
                                     {L"VirtualSize", L"BSTR:123456789"},
                                     {L"WorkingSetSize", L"BSTR:" + std::to_wstring(300 * sysconf(_SC_PAGESIZE))},
                                     {L"UserModeTime", L"BSTR:25000000"},
                                     {L"KernelModeTime", L"BSTR:12500000"},
                                     {L"CSName", L"BSTR:fakehost"}});
    const auto kernel = Rows(services.get(), L"SELECT * FROM Win32_Process WHERE ProcessId = 17");
    ASSERT_EQ(kernel.size(), 1u);
    // The empty cmdline and the missing exe link both become nulls, while the name still comes
    // from the stat line.
    ExpectProperties(kernel[0].get(),
                     {{L"Name", L"BSTR:kworker/0:1"}, {L"CommandLine", L"NULL"}, {L"ExecutablePath", L"NULL"}});
}

// Missing sources still give one object per singleton class. Values such as Status, Tag, DeviceID
// and the WORKGROUP domain do not come from files. SMBIOSPresent is false and Bias falls back to
// 0.
TEST_F(FakeMachineTest, MissingSourcesStillAnswerWithNulls) {
    const SystemRoots none = machine_.EmptyRoots();
    ExpectOne(none, L"Win32_OperatingSystem",
              {{L"Caption", L"NULL"},
               {L"Version", L"NULL"},
               {L"LastBootUpTime", L"NULL"},
               {L"TotalVisibleMemorySize", L"NULL"},
               {L"NumberOfProcesses", L"NULL"},
               {L"Locale", L"NULL"},
               {L"Status", L"BSTR:OK"}});
    ExpectOne(none, L"Win32_ComputerSystem",
              {{L"Name", L"NULL"},
               {L"Manufacturer", L"NULL"},
               {L"NumberOfLogicalProcessors", L"NULL"},
               {L"HypervisorPresent", L"NULL"},
               {L"Domain", L"BSTR:WORKGROUP"}});
    ExpectOne(none, L"Win32_Processor", {{L"DeviceID", L"BSTR:CPU0"}, {L"Name", L"NULL"}, {L"NumberOfCores", L"NULL"}});
    ExpectOne(none, L"Win32_BIOS",
              {{L"Name", L"NULL"}, {L"SystemBiosMajorVersion", L"NULL"}, {L"SMBIOSPresent", L"BOOL:false"}});
    ExpectOne(none, L"Win32_BaseBoard", {{L"Manufacturer", L"NULL"}, {L"Tag", L"BSTR:Base Board"}});
    ExpectOne(none, L"Win32_TimeZone", {{L"Description", L"NULL"}, {L"Bias", L"I4:0"}});
    auto services = ConnectLocal(none);
    // The classes that enumerate mounts, interfaces or process folders return no rows, yet the
    // query itself succeeds.
    for (const wchar_t* cls : {L"Win32_LogicalDisk", L"Win32_NetworkAdapterConfiguration", L"Win32_Process"})
        EXPECT_TRUE(Rows(services.get(), std::wstring(L"SELECT * FROM ") + cls).empty());
}

TEST_F(FakeMachineTest, MalformedSourcesBecomeNull) {
    // Non-numeric text and 18446744073709551616, one past the largest 64-bit value, must both be
    // rejected, and each sum that needs them becomes null.
    machine_.Write("proc/meminfo", "MemTotal: lots kB\nSwapTotal: 18446744073709551616 kB\n");
    // A cpu line with too few fields and a non-numeric btime leave the boot time unknown.
    machine_.Write("proc/stat", "cpu 1 2 3\nbtime soon\n");
    // osrelease has no numeric version to cut out, so Version becomes null while BuildNumber keeps
    // the raw text.
    machine_.Write("proc/sys/kernel/osrelease", "unknown-kernel\n");
    machine_.Write("etc/os-release", "");
    machine_.Write("etc/default/locale", "LANG=C.UTF-8\n");
    machine_.Write("sys/devices/system/cpu/online", "3-1\n");  // falls back to the processor blocks
    machine_.Write("proc/cpuinfo", "garbage without blocks");
    // Dates in the wrong shape, a release without a minor part and a non-numeric chassis type each
    // become null.
    machine_.Write("sys/class/dmi/id/bios_date", "2023-03-14\n");
    machine_.Write("sys/class/dmi/id/bios_release", "5\n");
    machine_.Write("sys/class/dmi/id/chassis_type", "laptop\n");
    // A stat line cut off inside the name cannot be parsed, so process 4242 is dropped.
    machine_.Write("proc/4242/stat", "4242 (cut short");
    // An interface with a non-numeric ifindex is dropped.
    machine_.Write("sys/class/net/fake0/ifindex", "seven\n");
    ExpectOne(machine_.Roots(), L"Win32_OperatingSystem",
              {{L"TotalVisibleMemorySize", L"NULL"},
               {L"TotalVirtualMemorySize", L"NULL"},
               {L"LastBootUpTime", L"NULL"},
               {L"Version", L"NULL"},
               {L"BuildNumber", L"BSTR:unknown-kernel"},
               {L"Caption", L"NULL"},
               {L"Locale", L"NULL"},
               {L"OSLanguage", L"NULL"}});
    ExpectOne(machine_.Roots(), L"Win32_ComputerSystem",
              {{L"NumberOfLogicalProcessors", L"NULL"}, {L"PCSystemType", L"NULL"}, {L"NumberOfProcessors", L"NULL"}});
    ExpectOne(machine_.Roots(), L"Win32_BIOS", {{L"ReleaseDate", L"NULL"}, {L"SystemBiosMajorVersion", L"NULL"}});
    auto services = ConnectLocal(machine_.Roots());
    const auto processes = Rows(services.get(), L"SELECT * FROM Win32_Process");
    ASSERT_EQ(processes.size(), 1u);  // the process whose stat cannot be parsed is left out
    EXPECT_EQ(Show(processes[0].get(), L"ProcessId"), L"I4:17");
    // fake0 is the only adapter, and losing it leaves none.
    EXPECT_TRUE(Rows(services.get(), L"SELECT * FROM Win32_NetworkAdapterConfiguration").empty());
}

TEST_F(FakeMachineTest, WhereSelectsAndSelectBlanksTheRestButTheKey) {
    auto services = ConnectLocal(machine_.Roots());
    // Keywords, class names and property names match regardless of case.
    const auto named = Rows(services.get(), L"select name from WIN32_PROCESS where processid = 4242");
    ASSERT_EQ(named.size(), 1u);
    // SELECT leaves unselected properties such as CommandLine null but always keeps the Handle
    // key. The system properties are built from that key, the host name and the namespace.
    ExpectProperties(named[0].get(), {{L"Name", L"BSTR:fake tool"},
                                      {L"CommandLine", L"NULL"},
                                      {L"Handle", L"BSTR:4242"},
                                      {L"__CLASS", L"BSTR:Win32_Process"},
                                      {L"__RELPATH", L"BSTR:Win32_Process.Handle=\"4242\""},
                                      {L"__PATH", L"BSTR:\\\\fakehost\\ROOT\\CIMV2:Win32_Process.Handle=\"4242\""},
                                      {L"__SERVER", L"BSTR:fakehost"},
                                      {L"__NAMESPACE", L"BSTR:ROOT\\CIMV2"},
                                      {L"__GENUS", L"I4:2"},
                                      {L"__PROPERTY_COUNT", L"I4:17"}});

    // Expected row counts among the two processes, 17 and 4242. Numbers match quoted digits,
    // decimals and values beyond 64 bits. Strings compare without case: 'fake tool' is below 'g',
    // 'kworker/0:1' is not. A null never satisfies a comparison, so <> 'x' matches only 4242.
    // Booleans accept TRUE, 'false' and 1. Only the root disk has a size.
    const struct {
        const wchar_t* query;
        std::size_t rows;
    } cases[] = {
        {L"SELECT * FROM Win32_Process WHERE ProcessId = '4242'", 1},
        {L"SELECT * FROM Win32_Process WHERE ProcessId > 17", 1},
        {L"SELECT * FROM Win32_Process WHERE ProcessId >= 17", 2},
        {L"SELECT * FROM Win32_Process WHERE ProcessId = 4242.0", 1},
        {L"SELECT * FROM Win32_Process WHERE ProcessId > 4241.5 AND ProcessId < 4242.5", 1},
        {L"SELECT * FROM Win32_Process WHERE ProcessId = -1", 0},
        {L"SELECT * FROM Win32_Process WHERE ProcessId < 18446744073709551616", 2},
        {L"SELECT * FROM Win32_Process WHERE VirtualSize > 123456788", 1},
        {L"SELECT * FROM Win32_Process WHERE Name LIKE 'FAKE%'", 1},
        {L"SELECT * FROM Win32_Process WHERE Name = 'FAKE TOOL'", 1},
        {L"SELECT * FROM Win32_Process WHERE Name < 'g'", 1},
        {L"SELECT * FROM Win32_Process WHERE Handle = 17", 1},
        {L"SELECT * FROM Win32_Process WHERE CommandLine IS NULL", 1},
        {L"SELECT * FROM Win32_Process WHERE CommandLine = NULL", 1},
        {L"SELECT * FROM Win32_Process WHERE CommandLine IS NOT NULL", 1},
        {L"SELECT * FROM Win32_Process WHERE CommandLine <> 'x'", 1},  // null compares with nothing
        {L"SELECT * FROM Win32_Process WHERE NOT (ProcessId = 17)", 1},
        {L"SELECT * FROM Win32_Process WHERE ProcessId = 17 OR Name = 'fake tool'", 2},
        {L"SELECT * FROM Win32_Process WHERE __CLASS = 'win32_process'", 2},
        {L"SELECT * FROM Win32_Process WHERE __RELPATH LIKE '%\"17\"'", 1},
        {L"SELECT * FROM Win32_BIOS WHERE SMBIOSPresent = TRUE", 1},
        {L"SELECT * FROM Win32_BIOS WHERE SMBIOSPresent = 'false'", 0},
        {L"SELECT * FROM Win32_BIOS WHERE SMBIOSPresent = 1", 1},
        {L"SELECT * FROM Win32_LogicalDisk WHERE Size > 0", 1},
        {L"SELECT * FROM Win32_LogicalDisk WHERE DriveType = 4 OR DriveType = 2", 2},
    };
    // The message gives only the query's length, which is enough to tell which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(Rows(services.get(), c.query).size(), c.rows) << std::wstring_view(c.query).size();
}

TEST_F(FakeMachineTest, QueriesTheClassCannotAnswerFail) {
    auto services = ConnectLocal(machine_.Roots());
    // An unknown property or a literal that does not fit the property's type gives
    // WBEM_E_INVALID_QUERY. An unknown class alone gives WBEM_E_INVALID_CLASS, but a syntax error
    // is reported first even for an unknown class.
    const struct {
        const wchar_t* query;
        HRESULT hr;
    } cases[] = {
        {L"SELECT Nonexistent FROM Win32_Process", WBEM_E_INVALID_QUERY},
        {L"SELECT * FROM Win32_Process WHERE Nonexistent = 1", WBEM_E_INVALID_QUERY},
        {L"SELECT * FROM Win32_Process WHERE ProcessId = 'abc'", WBEM_E_INVALID_QUERY},
        {L"SELECT * FROM Win32_Process WHERE ProcessId LIKE '4%'", WBEM_E_INVALID_QUERY},
        {L"SELECT * FROM Win32_Process WHERE Name = TRUE", WBEM_E_INVALID_QUERY},
        {L"SELECT * FROM Win32_BIOS WHERE SMBIOSPresent = 2", WBEM_E_INVALID_QUERY},
        {L"SELECT * FROM Win32_BIOS WHERE SMBIOSPresent = 'yes'", WBEM_E_INVALID_QUERY},
        {L"SELECT * FROM Win32_Service", WBEM_E_INVALID_CLASS},
        {L"SELECT * FROM Win32_Service WHERE (", WBEM_E_INVALID_QUERY},
        {L"SELECT * FROM", WBEM_E_INVALID_QUERY},
        {L"select * from win32_bios", S_OK},
    };
    for (const auto& c : cases) {
        ClassObjects rows;
        // Only the ExecQuery result is compared; any rows read are thrown away.
        EXPECT_EQ(RunWql(services.get(), c.query, rows), c.hr) << std::wstring_view(c.query).size();
    }
}

}  // namespace
