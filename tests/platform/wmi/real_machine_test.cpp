// The provider's classes on this machine, cross-checked with what the kernel says through other
// ways (sysinfo, sysconf, statvfs, uname, the process's own ids) and with the files themselves.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/text/Utf.h"
#include "tests/platform/wmi/WbemTestSupport.h"

using namespace Lodestar::Testing;

namespace {

// Returns the whole file as one string. A path that cannot be opened gives an empty string,
// because the unopened buffer supplies no characters.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::wstring W(const std::string& s) { return Lodestar::Text::Utf8ToWide(s); }

// Each pass reads a name and a number from a line, and ignore skips the rest of that line, such as
// the unit. A line like "MemTotal:  16303412 kB" returns 16303412. The result is 0 if the entry is
// never found, or if a line without a number stops the extraction first.
std::uint64_t MemTotalKb() {
    std::istringstream in(FileText("/proc/meminfo"));
    std::string name;
    std::uint64_t value = 0;
    while (in >> name >> value) {
        if (name == "MemTotal:") return value;
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// gtest builds a fresh fixture for every test, so each test gets its own connection. It is made
// with an empty argument, whereas the fake-machine tests pass a FakeMachine's Roots().
class RealMachineTest : public ::testing::Test {
protected:
    Lodestar::Com::ComPtr<IWbemServices> services_ = ConnectLocal({});
};

TEST_F(RealMachineTest, OperatingSystemAndComputerSystemMatchTheKernel) {
    const auto os = Rows(services_.get(), L"SELECT * FROM Win32_OperatingSystem");
    ASSERT_EQ(os.size(), 1u);
    // The kB figure arrives as a decimal BSTR, which is how the provider carries 64-bit values.
    // The expectation is therefore built as text with Show's type prefix.
    EXPECT_EQ(Show(os[0].get(), L"TotalVisibleMemorySize"), L"BSTR:" + std::to_wstring(MemTotalKb()));
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(Text(os[0].get(), L"BuildNumber"), W(names.release));
    EXPECT_EQ(Text(os[0].get(), L"CSName"), W(names.nodename));
    // Walks every word of /proc/stat and takes the number after "btime", the boot moment in
    // seconds since the epoch. boot stays 0 if that word is absent.
    std::istringstream stat(FileText("/proc/stat"));
    std::string word;
    std::time_t boot = 0;
    while (stat >> word)
        if (word == "btime") stat >> boot;
    char expectedBoot[32];
    std::tm tm{};
    localtime_r(&boot, &tm);
    // The format gives 14 digits, a dot and six zeros, exactly 21 characters. The substr below
    // compares only those characters and ignores any offset suffix the provider appends.
    std::strftime(expectedBoot, sizeof expectedBoot, "%Y%m%d%H%M%S.000000", &tm);
    EXPECT_EQ(Text(os[0].get(), L"LastBootUpTime").substr(0, 21), W(expectedBoot));
    if (std::filesystem::exists("/etc/os-release")) {
        const std::string release = FileText("/etc/os-release");
        const auto at = release.find("PRETTY_NAME=\"");
        if (at != std::string::npos) {
            // 13 is the length of PRETTY_NAME=" including the quote, so start points just past the
            // opening quote. The expected caption runs up to the next quote.
            const auto start = at + 13;
            EXPECT_EQ(Text(os[0].get(), L"Caption"), W(release.substr(start, release.find('"', start) - start)));
        }
    }

    const auto cs = Rows(services_.get(), L"SELECT * FROM Win32_ComputerSystem");
    ASSERT_EQ(cs.size(), 1u);
    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    EXPECT_EQ(Show(cs[0].get(), L"TotalPhysicalMemory"),
              L"BSTR:" + std::to_wstring(static_cast<std::uint64_t>(info.totalram) * info.mem_unit));
    EXPECT_EQ(Show(cs[0].get(), L"NumberOfLogicalProcessors"), L"I4:" + std::to_wstring(sysconf(_SC_NPROCESSORS_ONLN)));
    const bool dmi = std::filesystem::exists("/sys/class/dmi/id/sys_vendor");
    if (dmi) {
        std::string vendor = FileText("/sys/class/dmi/id/sys_vendor");
        while (!vendor.empty() && (vendor.back() == '\n' || vendor.back() == ' ')) vendor.pop_back();
        EXPECT_EQ(Text(cs[0].get(), L"Manufacturer"), W(vendor));
    } else {
        EXPECT_EQ(Show(cs[0].get(), L"Manufacturer"), L"NULL");  // no DMI in this container
    }
    const auto bios = Rows(services_.get(), L"SELECT SMBIOSPresent FROM Win32_BIOS");
    ASSERT_EQ(bios.size(), 1u);
    EXPECT_EQ(Show(bios[0].get(), L"SMBIOSPresent"),
              std::filesystem::is_directory("/sys/class/dmi/id") ? L"BOOL:true" : L"BOOL:false");
}

TEST_F(RealMachineTest, ProcessorsCoverEveryLogicalProcessor) {
    const std::string cpuinfo = FileText("/proc/cpuinfo");
    // The first search finds the header at the file's start. Later searches require a preceding
    // newline, so the word is counted only where it begins a line.
    std::size_t blocks = 0;
    for (std::size_t at = cpuinfo.find("processor\t"); at != std::string::npos;
         at = cpuinfo.find("\nprocessor\t", at + 1))
        ++blocks;
    const auto cpus = Rows(services_.get(), L"SELECT NumberOfLogicalProcessors FROM Win32_Processor");
    ASSERT_GE(cpus.size(), 1u);
    long sum = 0;
    for (const auto& cpu : cpus) {
        Lodestar::Com::Variant v;
        ASSERT_EQ(cpu->Get(L"NumberOfLogicalProcessors", 0, &v, nullptr, nullptr), S_OK);
        // A row whose value is not VT_I4, such as a null, adds nothing, yet the sum must still
        // reach the count from /proc/cpuinfo.
        if (v.vt == VT_I4) sum += v.lVal;
    }
    EXPECT_EQ(sum, static_cast<long>(blocks));
}

TEST_F(RealMachineTest, TheRootFilesystemIsADiskOfItsSize) {
    const auto disks = Rows(services_.get(), L"SELECT * FROM Win32_LogicalDisk WHERE DeviceID = '/'");
    ASSERT_EQ(disks.size(), 1u);
    struct statvfs vfs {};
    ASSERT_EQ(statvfs("/", &vfs), 0);
    // Size is total blocks times fragment size in bytes, widened before multiplying.
    EXPECT_EQ(Show(disks[0].get(), L"Size"),
              L"BSTR:" + std::to_wstring(static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize));
}

TEST_F(RealMachineTest, ThisProcessIsListedWithItsParentAndCommandLine) {
    const std::wstring pid = std::to_wstring(getpid());
    const auto self = Rows(services_.get(), L"SELECT * FROM Win32_Process WHERE ProcessId = " + pid);
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(Show(self[0].get(), L"Handle"), L"BSTR:" + pid);
    EXPECT_EQ(Show(self[0].get(), L"ParentProcessId"), L"I4:" + std::to_wstring(getppid()));
    // The command line only has to contain the binary's file name, since the arguments and the
    // path form used at launch can differ.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(Text(self[0].get(), L"ExecutablePath"), W(exe.string()));
    EXPECT_EQ(Text(self[0].get(), L"Name"), W(exe.filename().string()));
    EXPECT_NE(Text(self[0].get(), L"CommandLine").find(W(exe.filename().string())), std::wstring::npos);

    // Every listed process was in /proc (some may have ended since).
    std::set<std::wstring> listed;
    for (const auto& p : Rows(services_.get(), L"SELECT Handle FROM Win32_Process"))
        listed.insert(Text(p.get(), L"Handle"));
    // Only membership is checked, not equality with /proc, because processes can start or end
    // between the two reads.
    EXPECT_TRUE(listed.count(pid));
    EXPECT_TRUE(listed.count(L"1"));
}

TEST_F(RealMachineTest, NetworkAdaptersAreTheNonLoopbackInterfaces) {
    for (const auto& adapter : Rows(services_.get(), L"SELECT * FROM Win32_NetworkAdapterConfiguration")) {
        const std::string name = Lodestar::Text::WideToUtf8(Text(adapter.get(), L"Description"));
        // Description must name an interface under /sys/class/net. The ASSERT stops at the first
        // that does not and prints its name. With no adapters the loop checks nothing.
        ASSERT_TRUE(std::filesystem::exists("/sys/class/net/" + name)) << name;
        EXPECT_NE(name, "lo");
        std::string index = FileText("/sys/class/net/" + name + "/ifindex");
        // Index is the ifindex file's number up to its newline, typed as I4.
        EXPECT_EQ(Show(adapter.get(), L"Index"), L"I4:" + W(index.substr(0, index.find('\n'))));
    }
}

}  // namespace
