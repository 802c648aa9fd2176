// Win32_NetworkAdapterConfiguration: the network interfaces other than loopback.
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/wmi/Win32Classes.h"

namespace Lodestar::Wmi {
namespace {

constexpr std::uint64_t kLoopbackType = 772;  // ARPHRD_LOOPBACK

// Interfaces that are up and carry an IPv4 or IPv6 address.
std::set<std::string> InterfacesWithAddresses() {
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    // When getifaddrs fails the set stays empty, and every adapter is then reported with IPEnabled
    // false.
    if (::getifaddrs(&list) != 0) return names;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // getifaddrs lists one entry per address, link-level ones included. Only entries that are
        // up and carry an IPv4 or IPv6 address count, and the set folds repeats of one name.
        if (a->ifa_name == nullptr || a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0) continue;
        if (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) names.insert(a->ifa_name);
    }
    ::freeifaddrs(list);
    return names;
}

// Lowercase hex digits are raised to uppercase. An address made only of zeros and colons is
// reported as null, like a missing one.
CimValue MacAddress(const std::optional<std::string>& address) {
    if (!address) return std::monostate{};
    std::string upper = *address;
    bool allZero = true;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (c != '0' && c != ':') allZero = false;
    }
    if (allZero) return std::monostate{};
    return Wide(upper);
}

}  // namespace

const CimClass& NetworkAdapterConfigurationClass() {
    static const CimClass cls(L"Win32_NetworkAdapterConfiguration", {
                                                                        {L"Index", CIM_UINT32, true},
                                                                        {L"InterfaceIndex", CIM_UINT32},
                                                                        {L"Caption", CIM_STRING},
                                                                        {L"Description", CIM_STRING},
                                                                        {L"ServiceName", CIM_STRING},
                                                                        {L"MACAddress", CIM_STRING},
                                                                        {L"MTU", CIM_UINT32},
                                                                        {L"IPEnabled", CIM_BOOLEAN},
                                                                        {L"DHCPEnabled", CIM_BOOLEAN},
                                                                        {L"DNSHostName", CIM_STRING},
                                                                    });
    return cls;
}

void ProduceNetworkAdapterConfigurations(const SystemRoots& roots, std::vector<CimInstance>& out) {
    const auto netRoot = roots.sys / "class/net";
    std::vector<std::pair<std::uint64_t, std::string>> interfaces;
    std::error_code error;
    // The error_code overloads make a missing or unreadable class/net yield no adapters instead of
    // throwing; iteration stops at the first error.
    for (std::filesystem::directory_iterator it(netRoot, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto type = ReadTrimmedLine(it->path() / "type");
        // A missing or unparsable type file does not exclude an interface; only the name lo or the
        // loopback type does.
        if (name == "lo" || (type && ParseUnsigned(*type) == kLoopbackType)) continue;
        const auto index = ReadTrimmedLine(it->path() / "ifindex");
        const auto number = index ? ParseUnsigned(*index) : std::nullopt;
        if (!number || *number > UINT32_MAX) continue;  // no identity to report it under
        interfaces.emplace_back(*number, name);
    }
    // Sorting the (ifindex, name) pairs makes the output follow the interface index.
    std::sort(interfaces.begin(), interfaces.end());
    // The address set and the host name are read once and shared by every adapter.
    const auto addressed = InterfacesWithAddresses();
    const auto host = HostName(roots);
    for (const auto& [index, name] : interfaces) {
        const auto dir = netRoot / name;
        CimInstance adapter(NetworkAdapterConfigurationClass());
        adapter.Set(L"Index", index);
        adapter.Set(L"InterfaceIndex", index);
        wchar_t prefix[16];
        // Index 3 gives "[00000003] ". Larger indices only grow the number, and ten digits plus
        // brackets, space and terminator still fit in 16 wide characters.
        std::swprintf(prefix, 16, L"[%08u] ", static_cast<unsigned>(index));
        adapter.Set(L"Caption", prefix + Wide(name));
        adapter.Set(L"Description", Wide(name));
        if (const auto driver = ReadLinkText(dir / "device/driver")) {
            // Keeps the last component of the driver link target, so
            // "../../bus/pci/drivers/e1000e" gives "e1000e". Without a slash, npos plus one wraps
            // to 0 and the whole target is kept.
            adapter.Set(L"ServiceName", Wide(driver->substr(driver->rfind('/') + 1)));
        }
        adapter.Set(L"MACAddress", MacAddress(ReadTrimmedLine(dir / "address")));
        if (const auto mtu = ReadTrimmedLine(dir / "mtu")) {
            if (const auto n = ParseUnsigned(*mtu)) adapter.Set(L"MTU", *n);
        }
        // IPEnabled is true only for interfaces found up with an IPv4 or IPv6 address.
        adapter.Set(L"IPEnabled", addressed.count(name) != 0);
        if (host) adapter.Set(L"DNSHostName", Wide(*host));
        out.push_back(std::move(adapter));
    }
}

}  // namespace Lodestar::Wmi
