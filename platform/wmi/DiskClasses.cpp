// Win32_LogicalDisk: the mounted filesystems.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "platform/wmi/Win32Classes.h"

namespace Lodestar::Wmi {
namespace {

// One /proc/mounts line: source device, mount point, filesystem type and comma-separated options,
// with the first two already unescaped.
struct Mount {
    std::string source;
    std::string point;
    std::string type;
    std::string options;
};

// Mount tables write space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view field) {
    const auto digit = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && digit(field[i + 1]) && digit(field[i + 2]) &&
            digit(field[i + 3])) {
            // Three octal digits make one byte: \040 is 0*64 + 4*8 + 0 = 32, a space. Any other
            // character, including a backslash not followed by octal digits, is copied as is.
            out.push_back(
                static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<Mount> ReadMounts(const SystemRoots& roots) {
    std::vector<Mount> mounts;
    // The read is capped at 4 << 20 bytes; an unreadable file yields no mounts and therefore no
    // disks.
    const auto text = ReadFileText(roots.proc / "mounts", 4 << 20);
    if (!text) return mounts;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::string_view fields[4];
        int n = 0;
        // Fields are split on runs of spaces and only the first four are kept, dropping the dump
        // and pass columns; a line with fewer than four fields, such as an empty last line, is
        // skipped.
        while (n < 4) {
            const std::size_t start = line.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            line.remove_prefix(start);
            const std::size_t stop = line.find(' ');
            fields[n++] = line.substr(0, stop);
            line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
        }
        if (n < 4) continue;
        // Type and options are copied verbatim.
        mounts.push_back({Unescape(fields[0]), Unescape(fields[1]), std::string(fields[2]), std::string(fields[3])});
    }
    return mounts;
}

bool IsNetworkType(std::string_view type) {
    static constexpr std::string_view kNetwork[] = {"nfs",  "nfs4",      "cifs",       "smb3", "smbfs",
                                                    "ceph", "glusterfs", "fuse.sshfs", "afs",  "9p"};
    // The comparison is exact, so "nfs4" matches while an unlisted fuse type does not.
    for (const auto n : kNetwork)
        if (type == n) return true;
    return false;
}

bool HasOption(std::string_view options, std::string_view option) {
    // Whole comma-separated options are compared, so "rw,ro" holds "ro" while "rootcontext=x" does
    // not.
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        if (options.substr(0, comma) == option) return true;
        options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
    }
    return false;
}

// 2 removable, 3 local, 4 network, 5 optical (the drive types the instrumentation counts).
std::uint64_t DriveType(const SystemRoots& roots, const Mount& m) {
    // The checks run in this order: a network or optical type decides before any sysfs lookup.
    if (IsNetworkType(m.type)) return 4;
    if (m.type == "iso9660" || m.type == "udf") return 5;
    // Only a device directly under /dev (e.g. /dev/sda1, not /dev/mapper/root) is looked up in
    // sysfs; other sources, and devices with no readable removable flag, count as local.
    if (m.source.rfind("/dev/", 0) == 0 && m.source.find('/', 5) == std::string::npos) {
        const auto block = roots.sys / "class/block" / m.source.substr(5);
        auto removable = ReadTrimmedLine(block / "removable");
        // The kernel resolves .. from the target of the class/block link, so sda1 reads the flag
        // of sda.
        if (!removable) removable = ReadTrimmedLine(block / ".." / "removable");  // a partition's disk
        if (removable && *removable == "1") return 2;
    }
    return 3;
}

const wchar_t* DriveDescription(std::uint64_t type) {
    switch (type) {
    case 2:
        return L"Removable Disk";
    case 4:
        return L"Network Connection";
    case 5:
        return L"CD-ROM Disc";
    default:
        // Type 3 and any other value read as a local fixed disk.
        return L"Local Fixed Disk";
    }
}

}  // namespace

const CimClass& LogicalDiskClass() {
    // DeviceID is the key, so each disk's RelPath is built from its mount point.
    static const CimClass cls(L"Win32_LogicalDisk", {
                                                        {L"DeviceID", CIM_STRING, true},
                                                        {L"Name", CIM_STRING},
                                                        {L"Caption", CIM_STRING},
                                                        {L"Description", CIM_STRING},
                                                        {L"DriveType", CIM_UINT32},
                                                        {L"MediaType", CIM_UINT32},
                                                        {L"FileSystem", CIM_STRING},
                                                        {L"Size", CIM_UINT64},
                                                        {L"FreeSpace", CIM_UINT64},
                                                        {L"Access", CIM_UINT16},
                                                        {L"ProviderName", CIM_STRING},
                                                    });
    return cls;
}

void ProduceLogicalDisks(const SystemRoots& roots, std::vector<CimInstance>& out) {
    // Block devices, network filesystems and the root; a later mount on the same point hides the
    // earlier one; mounts of single files (a container's /etc/hosts) are no disks.
    std::vector<Mount> disks;
    for (auto& m : ReadMounts(roots)) {
        // Keeps the root, /dev sources and network types; tmpfs and proc mounts, for example, are
        // dropped.
        if (m.point != "/" && m.source.rfind("/dev/", 0) != 0 && !IsNetworkType(m.type)) continue;
        struct stat st {};
        // Only a successful stat that shows a non-directory drops the mount; a failed stat keeps
        // it.
        if (::stat(m.point.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) continue;
        auto same = std::find_if(disks.begin(), disks.end(), [&](const Mount& d) { return d.point == m.point; });
        // Erasing and then re-appending puts the surviving mount at its later position in the
        // list.
        if (same != disks.end()) disks.erase(same);
        disks.push_back(std::move(m));
    }
    for (const auto& m : disks) {
        CimInstance disk(LogicalDiskClass());
        const std::wstring point = Wide(m.point);
        disk.Set(L"DeviceID", point);
        disk.Set(L"Name", point);
        disk.Set(L"Caption", point);
        const std::uint64_t type = DriveType(roots, m);
        disk.Set(L"DriveType", type);
        disk.Set(L"Description", DriveDescription(type));
        // MediaType stays null for network and optical disks.
        if (type == 2) disk.Set(L"MediaType", std::uint64_t{11});  // removable media
        if (type == 3) disk.Set(L"MediaType", std::uint64_t{12});  // fixed hard disk
        disk.Set(L"FileSystem", Wide(m.type));
        // Access is 1 for a read-only mount and 3 otherwise.
        disk.Set(L"Access", std::uint64_t{HasOption(m.options, "ro") ? 1u : 3u});
        if (type == 4) {
            disk.Set(L"ProviderName", Wide(m.source));
        } else {
            // Never asked of network filesystems: a server that does not answer would block here.
            struct statvfs vfs {};
            // A failed statvfs leaves Size and FreeSpace null.
            if (::statvfs(m.point.c_str(), &vfs) == 0) {
                // f_frsize is the unit of f_blocks, with f_bsize used when it is zero: 1000 blocks
                // of 4096 bytes give a Size of 4096000.
                const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
                disk.Set(L"Size", static_cast<std::uint64_t>(vfs.f_blocks) * unit);
                // f_bavail counts the blocks available to unprivileged users, which can be fewer
                // than f_bfree.
                disk.Set(L"FreeSpace", static_cast<std::uint64_t>(vfs.f_bavail) * unit);
            }
        }
        out.push_back(std::move(disk));
    }
}

}  // namespace Lodestar::Wmi
