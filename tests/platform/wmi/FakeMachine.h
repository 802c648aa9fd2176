// Test support: a small fake /proc, /sys and /etc tree in a temporary root, with known facts, for
// pointing the instrumentation provider at. Every fact the tests read back is written here.
#pragma once

#include <filesystem>
#include <string>

#include "platform/wmi/MachineFacts.h"
#include "tests/testing/TempRoot.h"

namespace Lodestar::Testing {

class FakeMachine {
public:
    // The constructor writes every file the provider reads, under the temporary root held in
    // root_. Tests then overwrite or remove single files through Write and Remove to make sources
    // missing or malformed.
    FakeMachine() {
        Write("proc/sys/kernel/hostname", "fakehost\n");
        Write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        Write("proc/sys/kernel/domainname", "(none)\n");
        Write("proc/meminfo",
              "MemTotal:        8000000 kB\nMemFree:         1000000 kB\nMemAvailable:    5000000 kB\n"
              "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n");
        // One package, two cores, four logical processors.
        std::string cpuinfo;
        // Four blocks share physical id 0. Core id i / 2 gives 0, 0, 1, 1, which makes two cores
        // with two logical processors each.
        for (int i = 0; i < 4; ++i) {
            cpuinfo += "processor\t: " + std::to_string(i) +
                       "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
                       "model name\t: Fake(R) Core(TM) i7 CPU @ 3.00GHz\nstepping\t: 10\ncpu MHz\t\t: 2999.6\n"
                       "physical id\t: 0\nsiblings\t: 4\ncore id\t\t: " +
                       std::to_string(i / 2) + "\ncpu cores\t: 2\nflags\t\t: fpu vme hypervisor lm\n\n";
        }
        Write("proc/cpuinfo", cpuinfo);
        // btime is the boot time in epoch seconds, from which boot and process start times are
        // computed.
        Write("proc/stat", "cpu  1 2 3 4\ncpu0 1 2 3 4\nintr 0\nctxt 10\nbtime 1700000000\nprocesses 99\n");
        // The space in the third mount point is escaped as \040, the form used in /proc/mounts.
        // The provider must decode it.
        Write("proc/mounts",
              "/dev/fakedisk1 / ext4 rw,relatime 0 0\n"
              "proc /proc proc rw 0 0\n"
              "/dev/fakedisk2 /nonexistent/lodestar\\040usb vfat ro,nosuid 0 0\n"
              "server:/export /nonexistent/nfs nfs4 rw 0 0\n"
              "tmpfs /run tmpfs rw 0 0\n");
        // A user process with a space in an argument and a kernel thread without a command line.
        Write("proc/4242/stat",
              "4242 (fake tool) S 17 4242 4200 0 -1 4194560 1500 0 20 0 250 125 0 0 20 0 3 0 500 123456789 300 "
              "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n");
        // The explicit length of 36 keeps the NUL separators: 18 + 1 for the path, 6 + 1 for
        // --name, and 9 + 1 for two words.
        Write("proc/4242/cmdline", std::string("/usr/bin/fake tool\0--name\0two words\0", 36));
        // The symlink's target need not exist; only the link text is read back as the executable
        // path.
        std::filesystem::create_symlink("/usr/bin/fake tool", root_.Path() / "proc/4242/exe");
        Write("proc/17/stat",
              "17 (kworker/0:1) I 2 0 0 0 -1 69238880 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0 18446744073709551615 0 0 0 0 0 "
              "0 0 2147483647 0 0 0 0 17 0 0 0 0 0 0\n");
        // An empty command line is what a kernel thread shows, and the provider must turn it into
        // a null.
        Write("proc/17/cmdline", "");

        // The online range 0-3 lists four CPUs.
        Write("sys/devices/system/cpu/online", "0-3\n");
        // This value is in kHz, so 4500000 becomes a MaxClockSpeed of 4500 MHz.
        Write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4500000\n");
        // Cache levels come from the level, type and size files of each index folder; index1 is
        // left out. Sizes carry K or M suffixes.
        Write("sys/devices/system/cpu/cpu0/cache/index0/level", "1\n");
        Write("sys/devices/system/cpu/cpu0/cache/index0/type", "Data\n");
        Write("sys/devices/system/cpu/cpu0/cache/index0/size", "32K\n");
        Write("sys/devices/system/cpu/cpu0/cache/index2/level", "2\n");
        Write("sys/devices/system/cpu/cpu0/cache/index2/type", "Unified\n");
        Write("sys/devices/system/cpu/cpu0/cache/index2/size", "256K\n");
        Write("sys/devices/system/cpu/cpu0/cache/index3/level", "3\n");
        Write("sys/devices/system/cpu/cpu0/cache/index3/type", "Unified\n");
        Write("sys/devices/system/cpu/cpu0/cache/index3/size", "12M\n");
        const std::string dmi = "sys/class/dmi/id/";
        Write(dmi + "sys_vendor", "Fake Systems Inc.\n");
        Write(dmi + "product_name", "FakeBook 9000\n");
        Write(dmi + "product_family", "FakeBook\n");
        Write(dmi + "chassis_type", "10\n");
        Write(dmi + "bios_vendor", "Fake BIOS Co.\n");
        Write(dmi + "bios_version", "1.2.3\n");
        Write(dmi + "bios_date", "03/14/2023\n");
        Write(dmi + "bios_release", "5.19\n");
        Write(dmi + "board_vendor", "Fake Boards\n");
        Write(dmi + "board_name", "FB-1\n");
        // Readable only by root on a real machine: here a folder, which no one can read as a file.
        std::filesystem::create_directories(root_.Path() / (dmi + "product_serial"));
        // The removable flag belongs to fakedisk2, the device of the vfat mount, which makes that
        // disk removable.
        Write("sys/class/block/fakedisk2/removable", "1\n");
        Write("sys/class/net/fake0/ifindex", "7\n");
        Write("sys/class/net/fake0/address", "02:ab:cd:00:00:01\n");
        Write("sys/class/net/fake0/mtu", "1500\n");
        // fake0 has a type of 1, while lo below has a different type and an all-zero address. Only
        // fake0 is expected to show up as an adapter.
        Write("sys/class/net/fake0/type", "1\n");
        Write("sys/class/net/lo/ifindex", "1\n");
        Write("sys/class/net/lo/address", "00:00:00:00:00:00\n");
        Write("sys/class/net/lo/type", "772\n");

        Write("etc/os-release", "PRETTY_NAME=\"Fake Linux 12 (test)\"\nNAME=\"Fake Linux\"\nVERSION_ID=\"12\"\n");
        Write("etc/default/locale", "LANG=de_DE.UTF-8\n");
        Write("etc/timezone", "Europe/Berlin\n");
        // Only the search line gives a domain, whose first entry is used while kernel/domainname
        // holds "(none)".
        Write("etc/resolv.conf", "nameserver 10.0.0.1\nsearch corp.example.com other.example.com\n");
    }

    // All three roots sit under one temporary directory, in the order proc, sys, etc.
    Wmi::SystemRoots Roots() const { return {root_.Path() / "proc", root_.Path() / "sys", root_.Path() / "etc"}; }
    // Roots where nothing exists at all.
    Wmi::SystemRoots EmptyRoots() const {
        // The "none" folder is never created, so every read through these roots finds nothing.
        return {root_.Path() / "none/proc", root_.Path() / "none/sys", root_.Path() / "none/etc"};
    }
    // Writing over an existing file replaces its content, which lets tests swap in malformed
    // sources after construction.
    void Write(const std::string& relative, const std::string& content) const { root_.Write(relative, content); }
    // remove_all also removes folders such as proc/4242 whole.
    void Remove(const std::string& relative) const { std::filesystem::remove_all(root_.Path() / relative); }

private:
    // Every path written above is relative to root_.Path().
    TempRoot root_;
};

}  // namespace Lodestar::Testing
