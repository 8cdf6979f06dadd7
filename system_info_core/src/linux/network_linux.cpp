#include "linux/network_linux.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_map>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/file.hpp"
#include "common/text.hpp"
#include "system_info_core/date_time.hpp"

namespace system_info_core::linux_source {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The kernel refuses such names, but the name still becomes part of a path,
// so never let it leave the interface's directory.
bool is_safe_path_component(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

IpNetwork network_of(const sockaddr* address, const sockaddr* netmask) {
    IpNetwork network;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(network.address.data(), &in->sin_addr, 4);
        if (netmask != nullptr) {
            const auto* mask = reinterpret_cast<const sockaddr_in*>(netmask);
            network.prefix_length =
                prefix_length_of_netmask(reinterpret_cast<const std::uint8_t*>(&mask->sin_addr), 4);
        }
    } else {
        // No scope id is kept: the text form carries no zone.
        network.is_ipv6 = true;
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::memcpy(network.address.data(), &in6->sin6_addr, 16);
        if (netmask != nullptr) {
            const auto* mask = reinterpret_cast<const sockaddr_in6*>(netmask);
            network.prefix_length =
                prefix_length_of_netmask(reinterpret_cast<const std::uint8_t*>(&mask->sin6_addr), 16);
        }
    }
    return network;
}

bool same_network(const IpNetwork& a, const IpNetwork& b) {
    return a.is_ipv6 == b.is_ipv6 && a.address == b.address && a.prefix_length == b.prefix_length;
}

unsigned system_index_of(const char* name) { return if_nametoindex(name); }

}  // namespace

std::optional<MacAddress> parse_mac_address(std::string_view text) {
    text = detail::trim(text);
    // Six two-digit bytes and five colons.
    if (text.size() != 17) return std::nullopt;
    MacAddress mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        std::size_t at = i * 3;
        int high = hex_digit(text[at]);
        int low = hex_digit(text[at + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[at + 2] != ':')) return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

SysfsInterface read_sysfs_interface(const std::string& root, const std::string& name) {
    SysfsInterface figures;
    if (!is_safe_path_component(name)) return figures;
    const std::string dir = root + "/sys/class/net/" + name;
    figures.rx_bytes = detail::read_u64_file(dir + "/statistics/rx_bytes").value_or(0);
    figures.tx_bytes = detail::read_u64_file(dir + "/statistics/tx_bytes").value_or(0);
    if (auto text = detail::read_line_file(dir + "/address")) {
        figures.mac = parse_mac_address(*text).value_or(MacAddress{});
    }
    return figures;
}

std::vector<ListedInterface> group_interface_addresses(const ifaddrs* list, IndexLookup index_of) {
    std::vector<ListedInterface> interfaces;
    std::vector<bool> index_known;
    std::unordered_map<std::string, std::size_t> position;
    auto entry_for = [&](const char* name) -> std::size_t {
        auto [found, added] = position.emplace(name, interfaces.size());
        if (added) {
            interfaces.push_back({name, 0, {}});
            index_known.push_back(false);
        }
        return found->second;
    };

    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) continue;
        std::size_t at = entry_for(entry->ifa_name);
        const sockaddr* address = entry->ifa_addr;
        if (address == nullptr) continue;
        if (address->sa_family == AF_PACKET) {
            interfaces[at].index = static_cast<unsigned>(reinterpret_cast<const sockaddr_ll*>(address)->sll_ifindex);
            index_known[at] = true;
        } else if (address->sa_family == AF_INET || address->sa_family == AF_INET6) {
            IpNetwork network = network_of(address, entry->ifa_netmask);
            auto& networks = interfaces[at].ip_networks;
            bool seen = std::any_of(networks.begin(), networks.end(),
                                    [&](const IpNetwork& other) { return same_network(other, network); });
            if (!seen) networks.push_back(network);
        }
    }
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        if (!index_known[i] && index_of != nullptr) interfaces[i].index = index_of(interfaces[i].name.c_str());
    }
    std::stable_sort(interfaces.begin(), interfaces.end(), [](const ListedInterface& a, const ListedInterface& b) {
        // Index 0 means unknown and sorts after every real index.
        return a.index - 1u < b.index - 1u;
    });
    return interfaces;
}

std::vector<InterfaceReading> read_network_interfaces_at(const std::string& root) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        int error = errno;
        throw CollectionError("Failed to list the network interfaces: " +
                              std::generic_category().message(error));
    }
    std::vector<ListedInterface> listed;
    {
        std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
        listed = group_interface_addresses(list, system_index_of);
    }

    std::vector<InterfaceReading> readings;
    readings.reserve(listed.size());
    for (ListedInterface& interface : listed) {
        SysfsInterface figures = read_sysfs_interface(root, interface.name);
        InterfaceReading reading;
        reading.name = detail::utf8_lossy(interface.name);
        reading.total_received_bytes = figures.rx_bytes;
        reading.total_transmitted_bytes = figures.tx_bytes;
        reading.mac = figures.mac;
        reading.ip_networks = std::move(interface.ip_networks);
        readings.push_back(std::move(reading));
    }
    return readings;
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

std::vector<InterfaceReading> read_network_interfaces() { return linux_source::read_network_interfaces_at(""); }

}  // namespace system_info_core::platform
