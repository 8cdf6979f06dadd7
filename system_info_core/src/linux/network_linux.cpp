#include "linux/network_linux.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "system_info_core/collection_error.hpp"

namespace system_info_core::linux_source {

namespace {

// The attributes after a message's fixed part, each handed to `on_attribute`
// with its payload; a truncated attribute ends the list.
template <class OnAttribute>
void for_each_attribute(std::string_view message, std::size_t fixed_size, OnAttribute&& on_attribute) {
    std::size_t at = NLMSG_ALIGN(NLMSG_HDRLEN) + NLMSG_ALIGN(fixed_size);
    while (at + sizeof(rtattr) <= message.size()) {
        rtattr attribute;
        std::memcpy(&attribute, message.data() + at, sizeof attribute);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > message.size() - at) return;
        on_attribute(attribute.rta_type & NLA_TYPE_MASK,
                     message.substr(at + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0)));
        at += RTA_ALIGN(attribute.rta_len);
    }
}

template <class Fixed>
std::optional<Fixed> fixed_part(std::string_view message, std::uint16_t type) {
    if (message.size() < NLMSG_ALIGN(NLMSG_HDRLEN) + sizeof(Fixed)) return std::nullopt;
    nlmsghdr header;
    std::memcpy(&header, message.data(), sizeof header);
    if (header.nlmsg_type != type) return std::nullopt;
    Fixed fixed;
    std::memcpy(&fixed, message.data() + NLMSG_ALIGN(NLMSG_HDRLEN), sizeof fixed);
    return fixed;
}

template <class Number>
std::uint64_t field_at(std::string_view payload, std::size_t offset) {
    Number value;
    std::memcpy(&value, payload.data() + offset, sizeof value);
    return value;
}

// The byte counters of a struct rtnl_link_stats64, when it is long enough to
// hold them.
void read_stats64(std::string_view payload, std::optional<std::uint64_t>& rx, std::optional<std::uint64_t>& tx) {
    if (payload.size() < offsetof(rtnl_link_stats64, tx_bytes) + sizeof(__u64)) return;
    rx = field_at<__u64>(payload, offsetof(rtnl_link_stats64, rx_bytes));
    tx = field_at<__u64>(payload, offsetof(rtnl_link_stats64, tx_bytes));
}

// A string attribute ends at its first NUL, or at its end without one.
std::string attribute_text(std::string_view payload) { return std::string(payload.substr(0, payload.find('\0'))); }

bool same_network(const IpNetwork& a, const IpNetwork& b) {
    return a.is_ipv6 == b.is_ipv6 && a.address == b.address && a.prefix_length == b.prefix_length;
}

void add_once(std::vector<IpNetwork>& networks, const IpNetwork& network) {
    bool seen = std::any_of(networks.begin(), networks.end(),
                            [&](const IpNetwork& other) { return same_network(other, network); });
    if (!seen) networks.push_back(network);
}

}  // namespace

[[noreturn]] void throw_list_failure(int error) {
    throw CollectionError("Failed to list the network interfaces: " + std::generic_category().message(error));
}

namespace {

// A route netlink socket, closed when it goes.
class RouteSocket {
public:
    RouteSocket() { open_socket(); }
    ~RouteSocket() { close(fd_); }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;

    using Clock = std::chrono::steady_clock;

    // What `parse` makes of each `reply_type` message of a dump of
    // `request_type`, given the message and when the kernel filled its
    // datagram. A dump the kernel flags as interrupted (the table changed
    // while it was walked) is asked again, a few times at most. The kernel's
    // errno is thrown. `longest_fill`, when given, is set to the longest
    // system call that filled a datagram of the dump.
    template <class Parse>
    auto dump(std::uint16_t request_type, std::uint16_t reply_type, Parse&& parse,
              Clock::duration* longest_fill = nullptr) {
        using Item = typename decltype(parse(std::string_view(), Clock::time_point()))::value_type;
        constexpr int kAttempts = 8;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            std::vector<Item> items;
            DumpProgress progress = dump_once(
                request_type, reply_type,
                [&](std::string_view message, Clock::time_point filled) {
                    if (auto item = parse(message, filled)) items.push_back(std::move(*item));
                },
                longest_fill);
            if (progress.error != 0) throw_list_failure(progress.error);
            if (!progress.interrupted) return items;
        }
        throw_list_failure(EAGAIN);
    }

private:
    void open_socket() {
        fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ < 0) throw_list_failure(errno);
    }

    DumpProgress dump_once(std::uint16_t request_type, std::uint16_t reply_type,
                           const std::function<void(std::string_view, Clock::time_point)>& on_message,
                           Clock::duration* longest_fill) {
        const std::uint32_t sequence = ++sequence_;
        // Every family.
        struct {
            nlmsghdr header;
            ifinfomsg body;
            rtattr mask_header;
            std::uint32_t mask;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
        if (request_type == RTM_GETLINK) {
            // Without the per-device IPv4 and IPv6 statistics (ICMPv6 and
            // IP counters for every interface), most of what a link costs the
            // kernel to write; the link's own byte counters stay.
            request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg) + RTA_LENGTH(sizeof(std::uint32_t)));
            request.mask_header.rta_type = IFLA_EXT_MASK;
            request.mask_header.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
            request.mask = RTEXT_FILTER_SKIP_STATS;
        }
        request.header.nlmsg_type = request_type;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = sequence;
        request.body.ifi_family = AF_UNSPEC;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        // The kernel fills a dump's first datagram while the request is sent,
        // and each next one while the one before is received: the counters
        // of a datagram are those of the call before it.
        if (longest_fill != nullptr) *longest_fill = Clock::duration::zero();
        Clock::time_point call_start, call_end;
        ssize_t sent;
        do {
            call_start = Clock::now();
            sent =
                sendto(fd_, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
            call_end = Clock::now();
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) return {true, false, errno};
        Clock::time_point filled = call_start + (call_end - call_start) / 2;
        Clock::duration fill_span = call_end - call_start;

        DumpProgress progress;
        bool interrupted = false;
        while (!progress.done) {
            sockaddr_nl sender{};
            iovec buffer{buffer_.data(), buffer_.size() * sizeof(buffer_[0])};
            msghdr header{};
            header.msg_name = &sender;
            header.msg_namelen = sizeof sender;
            header.msg_iov = &buffer;
            header.msg_iovlen = 1;
            // MSG_TRUNC: the datagram's real length, even when it did not fit.
            call_start = Clock::now();
            ssize_t got = recvmsg(fd_, &header, MSG_TRUNC);
            call_end = Clock::now();
            if (got < 0) {
                if (errno == EINTR) continue;
                return {true, false, errno};
            }
            const Clock::time_point this_filled = filled;
            const Clock::duration this_span = fill_span;
            filled = call_start + (call_end - call_start) / 2;
            fill_span = call_end - call_start;
            if (got == 0) return {true, false, EPROTO};
            if (static_cast<std::size_t>(got) > buffer.iov_len) {
                // The datagram is lost, and with it perhaps the end of the
                // dump: start over on a fresh socket with room for it.
                buffer_.resize((static_cast<std::size_t>(got) + sizeof(buffer_[0]) - 1) / sizeof(buffer_[0]));
                close(fd_);
                open_socket();
                return {true, true, 0};
            }
            // Only the kernel speaks for the kernel.
            if (header.msg_namelen < sizeof sender || sender.nl_pid != 0) continue;
            if (longest_fill != nullptr && this_span > *longest_fill) *longest_fill = this_span;
            progress = walk_dump_datagram(std::string_view(reinterpret_cast<const char*>(buffer_.data()),
                                                           static_cast<std::size_t>(got)),
                                          sequence, reply_type,
                                          [&](std::string_view message) { on_message(message, this_filled); });
            interrupted = interrupted || progress.interrupted;
            if (progress.error != 0) return progress;
        }
        progress.interrupted = interrupted;
        return progress;
    }

    int fd_ = -1;
    std::uint32_t sequence_ = 0;
    // The kernel fills dump datagrams up to 32 KiB for a reader with that much
    // room; aligned for the message headers.
    std::vector<std::uint64_t> buffer_ = std::vector<std::uint64_t>(32768 / sizeof(std::uint64_t));
};

}  // namespace

std::optional<LinkMessage> parse_link_message(std::string_view message) {
    auto fixed = fixed_part<ifinfomsg>(message, RTM_NEWLINK);
    if (!fixed) return std::nullopt;
    LinkMessage link;
    link.index = static_cast<unsigned>(fixed->ifi_index);
    std::optional<std::uint64_t> rx32, tx32;
    for_each_attribute(message, sizeof(ifinfomsg), [&](unsigned type, std::string_view payload) {
        switch (type) {
            case IFLA_IFNAME: link.name = attribute_text(payload); break;
            case IFLA_ADDRESS:
                // Only a six-byte address is a MAC; tunnels and InfiniBand
                // have other lengths.
                if (payload.size() == link.mac.size()) std::memcpy(link.mac.data(), payload.data(), link.mac.size());
                break;
            case IFLA_STATS64: read_stats64(payload, link.rx_bytes, link.tx_bytes); break;
            case IFLA_STATS:
                if (payload.size() >= offsetof(rtnl_link_stats, tx_bytes) + sizeof(__u32)) {
                    rx32 = field_at<__u32>(payload, offsetof(rtnl_link_stats, rx_bytes));
                    tx32 = field_at<__u32>(payload, offsetof(rtnl_link_stats, tx_bytes));
                }
                break;
            default: break;
        }
    });
    // The 32-bit counters wrap at 4 GiB: only for a kernel that sends no
    // others.
    if (!link.rx_bytes) {
        link.rx_bytes = rx32;
        link.tx_bytes = tx32;
    }
    return link;
}

std::optional<AddressMessage> parse_address_message(std::string_view message) {
    auto fixed = fixed_part<ifaddrmsg>(message, RTM_NEWADDR);
    if (!fixed || (fixed->ifa_family != AF_INET && fixed->ifa_family != AF_INET6)) return std::nullopt;
    AddressMessage address;
    address.index = fixed->ifa_index;
    const bool ipv6 = fixed->ifa_family == AF_INET6;
    const std::size_t length = ipv6 ? 16 : 4;
    address.network.is_ipv6 = ipv6;
    // The netmask is the prefix; a longer one than the family allows means
    // all ones.
    address.network.prefix_length = static_cast<std::uint8_t>(std::min<unsigned>(fixed->ifa_prefixlen, length * 8));
    std::optional<std::string_view> local, peer;
    for_each_attribute(message, sizeof(ifaddrmsg), [&](unsigned type, std::string_view payload) {
        if (type == IFA_LOCAL && payload.size() == length) local = payload;
        if (type == IFA_ADDRESS && payload.size() == length) peer = payload;
        if (type == IFA_LABEL) address.label = attribute_text(payload);
    });
    // On a point-to-point link IFA_ADDRESS is the far end; the interface's own
    // address is IFA_LOCAL when there is one (as getifaddrs reports it).
    std::optional<std::string_view> own = local ? local : peer;
    if (!own) return std::nullopt;
    std::memcpy(address.network.address.data(), own->data(), length);
    return address;
}

DumpProgress walk_dump_datagram(std::string_view datagram, std::uint32_t sequence, std::uint16_t reply_type,
                                const std::function<void(std::string_view)>& on_message) {
    DumpProgress progress;
    std::size_t at = 0;
    while (at < datagram.size()) {
        nlmsghdr header;
        if (datagram.size() - at < sizeof header) {
            progress.error = EPROTO;
            return progress;
        }
        std::memcpy(&header, datagram.data() + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > datagram.size() - at) {
            progress.error = EPROTO;
            return progress;
        }
        std::string_view message = datagram.substr(at, header.nlmsg_len);
        at += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size() - at);
        if (header.nlmsg_seq != sequence) continue;
        if (header.nlmsg_flags & NLM_F_DUMP_INTR) progress.interrupted = true;
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
            progress.done = true;
            // Both may carry a negative errno right after the header.
            if (message.size() >= NLMSG_HDRLEN + sizeof(int)) {
                int code;
                std::memcpy(&code, message.data() + NLMSG_HDRLEN, sizeof code);
                // No errno is INT_MIN, which has no negation either.
                if (code < 0) progress.error = code == INT_MIN ? EPROTO : -code;
            }
            return progress;
        }
        if (header.nlmsg_type == reply_type) on_message(message);
    }
    return progress;
}

std::vector<InterfaceReading> assemble_interfaces(std::vector<LinkMessage>&& links,
                                                  const std::vector<AddressMessage>& addresses) {
    std::stable_sort(links.begin(), links.end(),
                     [](const LinkMessage& a, const LinkMessage& b) { return a.index < b.index; });
    std::vector<InterfaceReading> readings;
    readings.reserve(links.size());
    std::map<unsigned, std::size_t> link_at;
    for (LinkMessage& link : links) {
        InterfaceReading reading;
        reading.index = link.index;
        reading.name = std::move(link.name);
        reading.total_received_bytes = link.rx_bytes;
        reading.total_transmitted_bytes = link.tx_bytes;
        reading.mac = link.mac;
        reading.counters_taken = link.counters_taken;
        link_at.emplace(link.index, readings.size());
        readings.push_back(std::move(reading));
    }

    // Labels get entries of their own, kept apart until every address is
    // placed so that the links' positions hold.
    std::vector<InterfaceReading> labelled;
    std::map<std::pair<unsigned, std::string>, std::size_t> label_at;
    for (const AddressMessage& address : addresses) {
        auto link = link_at.find(address.index);
        if (link == link_at.end()) continue;
        InterfaceReading& owner = readings[link->second];
        if (address.label.empty() || address.label == owner.name) {
            add_once(owner.ip_networks, address.network);
            continue;
        }
        auto [found, added] = label_at.emplace(std::make_pair(address.index, address.label), labelled.size());
        if (added) {
            InterfaceReading label;
            label.index = address.index;
            label.name = address.label;
            labelled.push_back(std::move(label));
        }
        add_once(labelled[found->second].ip_networks, address.network);
    }
    for (InterfaceReading& label : labelled) readings.push_back(std::move(label));
    // Each label right after its link (and after earlier labels of it).
    std::stable_sort(readings.begin(), readings.end(),
                     [](const InterfaceReading& a, const InterfaceReading& b) { return a.index < b.index; });
    return readings;
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

class InterfaceSource {
public:
    linux_source::RouteSocket route;
};

using Clock = std::chrono::steady_clock;

std::shared_ptr<InterfaceSource> open_interface_source() { return std::make_shared<InterfaceSource>(); }

std::vector<InterfaceReading> read_network_interfaces(InterfaceSource& source, Clock::time_point* counters_taken) {
    namespace ls = linux_source;
    // Addresses, then the links; each link keeps the time its counters were
    // written, so the order costs the rates nothing.
    std::vector<ls::AddressMessage> addresses =
        source.route.dump(RTM_GETADDR, RTM_NEWADDR, [](std::string_view message, Clock::time_point) {
            return ls::parse_address_message(message);
        });
    std::vector<ls::LinkMessage> links = read_in_one_stretch([&] {
        Clock::duration longest{};
        auto read = source.route.dump(
            RTM_GETLINK, RTM_NEWLINK,
            [](std::string_view message, Clock::time_point filled) {
                auto link = ls::parse_link_message(message);
                if (link) link->counters_taken = filled;
                return link;
            },
            &longest);
        return std::make_pair(std::move(read), longest);
    });
    if (counters_taken != nullptr) {
        *counters_taken = Clock::now();
        for (const ls::LinkMessage& link : links) {
            if (link.counters_taken && *link.counters_taken < *counters_taken) *counters_taken = *link.counters_taken;
        }
    }
    return ls::assemble_interfaces(std::move(links), addresses);
}

std::vector<InterfaceReading> read_network_interfaces() {
    InterfaceSource source;
    return read_network_interfaces(source, nullptr);
}

}  // namespace system_info_core::platform
