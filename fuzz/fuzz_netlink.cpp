// rtnetlink dump datagrams: the walk over their messages, the link and
// address messages in them, and the interface list assembled from those.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "linux/network_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ls = system_info_core::linux_source;
    std::string_view datagram(reinterpret_cast<const char*>(data), size);
    // The sequence of the first message, so that the walk takes the messages
    // as its own.
    std::uint32_t sequence = 0;
    if (size >= sizeof(nlmsghdr)) std::memcpy(&sequence, data + offsetof(nlmsghdr, nlmsg_seq), sizeof sequence);

    std::vector<ls::LinkMessage> links;
    std::vector<ls::AddressMessage> addresses;
    for (std::uint16_t type : {std::uint16_t{RTM_NEWLINK}, std::uint16_t{RTM_NEWADDR}}) {
        ls::DumpProgress progress = ls::walk_dump_datagram(datagram, sequence, type, [&](std::string_view message) {
            if (message.size() < sizeof(nlmsghdr) || message.size() > datagram.size()) __builtin_trap();
            if (auto link = ls::parse_link_message(message)) {
                if (link->name.find('\0') != std::string::npos) __builtin_trap();
                links.push_back(std::move(*link));
            }
            if (auto address = ls::parse_address_message(message)) {
                if (address->network.prefix_length > (address->network.is_ipv6 ? 128 : 32)) __builtin_trap();
                addresses.push_back(std::move(*address));
            }
        });
        if (progress.error < 0) __builtin_trap();
    }
    std::size_t link_count = links.size();
    std::vector<system_info_core::InterfaceReading> readings = ls::assemble_interfaces(std::move(links), addresses);
    if (readings.size() < link_count) __builtin_trap();
    for (std::size_t i = 1; i < readings.size(); ++i) {
        if (readings[i - 1].index > readings[i].index) __builtin_trap();
    }
    return 0;
}
