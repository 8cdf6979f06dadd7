// Hand-built rtnetlink messages, as the kernel lays them out, for the
// readers' parsers.
#pragma once

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace netlink_builder {

// Builds one message in a byte string: the constructor lays down the header and the fixed struct,
// and later calls add attributes behind them. The length field stays 0 until `bytes()` is called,
// so a message can still grow after it has been rendered once.
class Message {
public:
    Message(std::uint16_t type, const void* fixed, std::size_t size, std::uint32_t sequence = 1,
            std::uint16_t flags = NLM_F_MULTI) {
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        header.nlmsg_seq = sequence;
        append(&header, sizeof header);
        append(fixed, size);
    }
    // `rta_len` counts the attribute header and the data but not the padding. "eth0" with its NUL
    // is 5 bytes, so `rta_len` is 9 while the attribute takes up 12.
    Message& attribute(std::uint16_t type, const void* data, std::size_t size) {
        rtattr attribute{};
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        attribute.rta_type = type;
        append(&attribute, sizeof attribute);
        append(data, size);
        return *this;
    }
    // With `terminated` false the NUL is left out of the attribute's length, though padding may
    // still put a zero byte after the text.
    Message& text(std::uint16_t type, const std::string& value, bool terminated = true) {
        return attribute(type, value.c_str(), value.size() + (terminated ? 1 : 0));
    }
    // The message with its length filled in.
    std::string bytes() const {
        std::string out = bytes_;
        std::uint32_t length = static_cast<std::uint32_t>(out.size());
        // The length is the header's first field, hence the copy to offset 0. It counts the
        // padding too, so rendered messages can be joined end to end into one datagram.
        std::memcpy(out.data(), &length, sizeof length);
        return out;
    }

private:
    void append(const void* data, std::size_t size) {
        bytes_.append(static_cast<const char*>(data), size);
        // Header, fixed part and attributes must each start on a 4-byte boundary, so the padding
        // goes on here, after every piece.
        bytes_.resize(NLMSG_ALIGN(bytes_.size()), '\0');
    }
    std::string bytes_;
};

inline Message link(int index, const std::string& name) {
    ifinfomsg fixed{};
    fixed.ifi_index = index;
    Message message(RTM_NEWLINK, &fixed, sizeof fixed);
    message.text(IFLA_IFNAME, name);
    return message;
}

// Takes and returns the caller's message, so further attributes can be chained. Counters other
// than the two byte counts stay 0.
inline Message& stats64(Message& message, std::uint64_t rx, std::uint64_t tx) {
    rtnl_link_stats64 stats{};
    stats.rx_bytes = rx;
    stats.tx_bytes = tx;
    return message.attribute(IFLA_STATS64, &stats, sizeof stats);
}

// An address message: `local` (IFA_LOCAL) is left out when empty.
inline Message address(int family, unsigned index, std::uint8_t prefix, const void* address_bytes,
                       const void* local_bytes = nullptr, const char* label = nullptr) {
    ifaddrmsg fixed{};
    fixed.ifa_family = static_cast<std::uint8_t>(family);
    fixed.ifa_prefixlen = prefix;
    fixed.ifa_index = index;
    Message message(RTM_NEWADDR, &fixed, sizeof fixed);
    // Any family but AF_INET6 reads 4 bytes from both pointers, so the caller's buffers must hold
    // at least that many.
    std::size_t size = family == AF_INET6 ? 16 : 4;
    message.attribute(IFA_ADDRESS, address_bytes, size);
    if (local_bytes != nullptr) message.attribute(IFA_LOCAL, local_bytes, size);
    if (label != nullptr) message.text(IFA_LABEL, label);
    return message;
}

}  // namespace netlink_builder
