// Network interfaces on Linux: getifaddrs() for the list and the addresses,
// sysfs /sys/class/net/<name> for byte counters and the MAC address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_info_core/network.hpp"

struct ifaddrs;

namespace system_info_core::linux_source {

// What sysfs says about one interface; 0 and an all-zero MAC for what cannot
// be read.
struct SysfsInterface {
    std::uint64_t rx_bytes = 0;
    std::uint64_t tx_bytes = 0;
    MacAddress mac{};
};

// Reads <root>/sys/class/net/<name>/statistics/{rx,tx}_bytes and address.
SysfsInterface read_sysfs_interface(const std::string& root, const std::string& name);

// "aa:bb:cc:dd:ee:ff" (trailing newline allowed); nothing for any other
// form, including the longer link-level addresses of InfiniBand or tunnels.
std::optional<MacAddress> parse_mac_address(std::string_view text);

// One interface of a getifaddrs() list.
struct ListedInterface {
    std::string name;  // as the kernel spells it (bytes, not checked UTF-8)
    unsigned index = 0;  // 0 when unknown
    std::vector<IpNetwork> ip_networks;
};

// Groups a getifaddrs() list by name, in interface-index order (unknown
// indexes last, ties in list order). The index comes from the AF_PACKET entry;
// a name that has none (an address label such as eth0:1) asks `index_of`.
using IndexLookup = unsigned (*)(const char* name);
std::vector<ListedInterface> group_interface_addresses(const ifaddrs* list, IndexLookup index_of);

// Every interface of this network namespace, counters and MAC from
// <root>/sys. Throws CollectionError when getifaddrs() fails.
std::vector<InterfaceReading> read_network_interfaces_at(const std::string& root);

}  // namespace system_info_core::linux_source
