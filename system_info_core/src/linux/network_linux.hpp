// Network interfaces on Linux, from rtnetlink: an RTM_GETLINK dump (names,
// indexes, 64-bit counters, link-level addresses) with an RTM_GETADDR dump
// (IPv4 and IPv6 addresses) for each reading. Netlink answers for the
// caller's own network namespace; sysfs would answer for the namespace of
// whoever mounted it, so it is not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network_platform.hpp"
#include "system_info_core/network.hpp"

namespace system_info_core::linux_source {

// Throws CollectionError "Failed to list the network interfaces: <strerror>".
[[noreturn]] void throw_list_failure(int error);

// What one RTM_NEWLINK message says about an interface.
struct LinkMessage {
    unsigned index = 0;
    std::string name;  // as the kernel spells it (bytes, not checked UTF-8)
    // Nothing when the message carries no statistics.
    std::optional<std::uint64_t> rx_bytes;
    std::optional<std::uint64_t> tx_bytes;
    MacAddress mac{};  // all zero unless the link-level address has six bytes
    // When the datagram holding it was filled; set by the reader, not parsed.
    std::optional<std::chrono::steady_clock::time_point> counters_taken;
};

// What one RTM_NEWADDR message says: an IPv4 or IPv6 address of the interface
// `index`, with its label (IPv4 only; eth0:1 for an alias, else the name).
struct AddressMessage {
    unsigned index = 0;
    std::string label;  // empty when the message has none
    IpNetwork network;
};

// One netlink message (header included, `nlmsg_len` bytes). Nothing for a
// message of another type, one too short for its fixed part, or an address of
// a family other than IPv4 and IPv6.
std::optional<LinkMessage> parse_link_message(std::string_view message);
std::optional<AddressMessage> parse_address_message(std::string_view message);

// What one datagram of a dump answer said about the dump.
struct DumpProgress {
    bool done = false;         // NLMSG_DONE or NLMSG_ERROR seen
    bool interrupted = false;  // the kernel flagged the dump inconsistent
    int error = 0;             // errno the kernel answered with, else 0
};

// Walks the messages of one datagram, handing each `reply_type` message of
// sequence `sequence` to `on_message`; messages of another sequence are not
// ours and are skipped. A malformed length ends the walk with EPROTO.
DumpProgress walk_dump_datagram(std::string_view datagram, std::uint32_t sequence, std::uint16_t reply_type,
                                const std::function<void(std::string_view)>& on_message);

// The interfaces in interface-index order: each link with its addresses (each
// distinct address once), and an address label other than its link's name
// (eth0:1) as an interface of its own, with the link's index, after it and
// without counters or link-level address. Addresses of a link not listed
// (one that appeared between the two dumps) are left out.
std::vector<InterfaceReading> assemble_interfaces(std::vector<LinkMessage>&& links,
                                                  const std::vector<AddressMessage>& addresses);

}  // namespace system_info_core::linux_source
