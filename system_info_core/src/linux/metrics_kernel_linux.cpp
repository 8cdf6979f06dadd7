// The metrics reader's kernel tables beyond the core figures: the network
// stack's counters (netstat, sockstat, softnet, ARP, UDP queues, conntrack)
// under the procfs root (the caller's own namespace by default) and its links
// from rtnetlink, udev's disk properties and the calling process itself.
#include <linux/ethtool.h>
#include <linux/if.h>
#include <linux/sockios.h>
#include <net/if_arp.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <exception>
#include <functional>
#include <utility>

#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "common/text.hpp"
#include "linux/cpu_linux.hpp"
#include "linux/metrics_linux.hpp"
#include "linux/network_linux.hpp"
#include "linux/proc_stat.hpp"
#include "linux/process_linux.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

void skip_blanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// Leaves pos just behind the word, so repeated calls walk along a line. At the end of the text the
// result is an empty view.
std::string_view next_word(std::string_view text, std::size_t& pos) {
    skip_blanks(text, pos);
    std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
    return text.substr(start, pos - start);
}

// A decimal integer as the kernel prints counters (a leading '-' for the
// few signed ones, such as Tcp MaxConn).
std::optional<double> parse_signed(std::string_view word) {
    bool negative = !word.empty() && word.front() == '-';
    if (negative) word.remove_prefix(1);
    auto value = detail::parse_u64_exact(word);
    if (!value) return std::nullopt;
    // A double holds whole numbers exactly up to 2^53; larger counters are rounded to the nearest
    // one it can hold.
    return negative ? -static_cast<double>(*value) : static_cast<double>(*value);
}

// Takes bare digits without a 0x prefix, since 'x' is no digit. Sixteen digits fill 64 bits
// exactly, so the length limit is what keeps the multiplication from overflowing. "1f" gives 1 *
// 16 + 15 = 31.
std::optional<std::uint64_t> parse_hex(std::string_view word) {
    if (word.empty() || word.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : word) {
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

using detail::words_of;

// A file of the caller's namespace or of the kernel that this machine may
// lack: its text, or nothing; a fault throws.
std::optional<std::string> optional_text(const std::string& path) {
    std::string text;
    if (!detail::read_optional_file("", path, text)) return std::nullopt;
    return text;
}

// An absent file and a text that is not one whole decimal number both give nothing, so a caller
// cannot tell them apart. Other read faults throw out of optional_text.
std::optional<std::uint64_t> optional_number(const std::string& path) {
    auto text = optional_text(path);
    if (!text) return std::nullopt;
    return detail::parse_u64_exact(detail::trim(*text));
}

// Bytes 0x02 0x42 become "02:42", and no bytes give an empty string.
std::string hex_address(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ':';
        // char may be signed: without the cast, a byte from 0x80 up could turn negative and index
        // before the start of digits.
        auto byte = static_cast<unsigned char>(bytes[i]);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Speed and duplex through the ethtool ioctl on a socket of this namespace
// (sysfs would answer for the mounter's), by the name as the kernel spells
// it: a name the kernel does not know would make it try to load a module of
// that name.
void read_ethtool(int fd, const std::string& name, LinkFigures& link) {
    // A negative fd is accepted and means no answer, so the caller need not check its socket. The
    // name must be shorter than IFNAMSIZ, because the zeroed request has to keep one byte as the
    // terminator after the copy.
    if (fd < 0 || name.empty() || name.size() >= IFNAMSIZ) return;
    ethtool_cmd command{};
    command.cmd = ETHTOOL_GSET;
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    // The kernel reads the command through this pointer and writes its answer to the same place,
    // so command has to live until the ioctl returns.
    request.ifr_data = reinterpret_cast<char*>(&command);
    // An interface whose driver does not answer keeps speed and duplex as they were in link.
    if (::ioctl(fd, SIOCETHTOOL, &request) != 0) return;
    // The structure holds the speed as two 16-bit halves, which this helper joins: 100000 Mb/s is
    // stored as 1 and 34464, and 1 * 65536 + 34464 = 100000. Reading the low half alone would
    // misstate fast links.
    std::uint32_t speed = ethtool_cmd_speed(&command);
    // SPEED_UNKNOWN is -1 as the kernel prints it.
    link.speed_mbps = speed == static_cast<std::uint32_t>(SPEED_UNKNOWN) ? -1.0 : static_cast<double>(speed);
    link.duplex = command.duplex == DUPLEX_FULL ? "full" : command.duplex == DUPLEX_HALF ? "half" : "unknown";
}

// Any read failure gives nothing here, not just absence: these figures are extras to what netlink
// reported, and lacking one must not fail the links.
std::optional<std::int64_t> sysfs_integer(const std::string& path) {
    std::string text;
    if (detail::read_file_status(path, text) != 0) return std::nullopt;
    std::size_t pos = 0;
    std::string_view trimmed = detail::trim(text);
    // dev_id is written in hexadecimal ("0x0").
    if (detail::starts_with(trimmed, "0x")) {
        auto hex = parse_hex(trimmed.substr(2));
        // The result is signed, so a value above INT64_MAX is refused rather than turned negative.
        if (!hex || *hex > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(*hex);
    }
    auto value = detail::parse_i64_at(trimmed, pos);
    // Text left over after the number makes the whole value unreadable instead of yielding its
    // leading digits.
    if (!value || pos != trimmed.size()) return std::nullopt;
    return value;
}

// The figures only sysfs has, where its directory of that name is this
// namespace's interface (the same index and link-level address); a /sys
// mounted in another namespace shows that namespace's interfaces.
void read_sysfs_only(const std::string& class_net, const std::string& name, LinkFigures& link) {
    // The name becomes one component of a path. A slash or a dot name would lead to another
    // directory than the interface's own.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return;
    std::string dir = class_net + "/" + name + "/";
    auto index = sysfs_integer(dir + "ifindex");
    // Without an index from netlink there is nothing to compare with, so nothing is taken from
    // sysfs either.
    if (!index || !link.index || *index != static_cast<std::int64_t>(*link.index)) return;
    std::string address;
    if (detail::read_file_status(dir + "address", address) != 0) return;
    // Comparing as text works because hex_address writes the form sysfs uses, lowercase pairs
    // joined by colons. The three figures below are set after both checks, so a mismatch leaves
    // link unchanged.
    if (std::string(detail::trim(address)) != link.address) return;
    link.addr_assign_type = sysfs_integer(dir + "addr_assign_type");
    link.name_assign_type = sysfs_integer(dir + "name_assign_type");
    link.dev_id = sysfs_integer(dir + "dev_id");
}

}  // namespace

// Selects the counters that read_part keeps from netstat, snmp and snmp6. Protocol names are
// compared whole, so a protocol without a branch below, such as UdpLite, keeps its InErrors and
// loses its InDatagrams.
bool kept_netstat_field(std::string_view protocol, std::string_view key) {
    auto any = [](std::string_view k, std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) {
            if (k == name) return true;
        }
        return false;
    };
    // Error counts are kept whatever the protocol, so this test stands before the branches, each
    // of which returns.
    if (key == "InErrors" || key == "InErrs") return true;
    if (protocol == "Ip") return key == "Forwarding";
    if (protocol == "Ip6" || protocol == "IpExt") return any(key, {"InOctets", "OutOctets"});
    if (protocol == "Icmp" || protocol == "Icmp6") return any(key, {"InMsgs", "OutMsgs"});
    if (protocol == "TcpExt") {
        return detail::starts_with(key, "Listen") || detail::starts_with(key, "Syncookies") ||
               any(key, {"TCPSynRetrans", "TCPTimeouts"});
    }
    if (protocol == "Tcp") {
        return any(key, {"ActiveOpens", "InSegs", "OutSegs", "OutRsts", "PassiveOpens", "RetransSegs", "CurrEstab"});
    }
    if (protocol == "Udp" || protocol == "Udp6") {
        return any(key, {"InDatagrams", "OutDatagrams", "NoPorts", "RcvbufErrors", "SndbufErrors"});
    }
    return false;
}

// Keeps names such as oom_kill, pgpgin, pswpout, pgfault and pgmajfault. A name like pgfree starts
// with "pg" but has no "fault" in it and is dropped.
bool kept_vmstat_field(std::string_view key) {
    if (detail::starts_with(key, "oom_kill") || detail::starts_with(key, "pgpg") || detail::starts_with(key, "pswp")) {
        return true;
    }
    // The search starts at 2, behind the "pg" prefix; in pgfault the match is found right there.
    return detail::starts_with(key, "pg") && key.find("fault", 2) != std::string_view::npos;
}

// Joins each heading line with the value line that follows it, by protocol prefix. header holds
// the heading still waiting for its values and is empty between pairs. The two lines shown below
// give {Tcp, RtoAlgorithm, 1} and {Tcp, RtoMin, 200}.
std::vector<ProtocolFigure> parse_protocol_table(std::string_view text) {
    // "Tcp: RtoAlgorithm RtoMin ..." then "Tcp: 1 200 ...".
    std::vector<ProtocolFigure> figures;
    std::string_view header;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return;
        std::string_view protocol = line.substr(0, colon);
        // The comparison takes in the colon, so "TcpExt:" is not taken for the heading of "Tcp:".
        // A line that does not match the waiting heading becomes the new heading, and the one left
        // without values is dropped.
        if (header.empty() || header.substr(0, colon + 1) != line.substr(0, colon + 1)) {
            header = line;
            return;
        }
        auto names = words_of(header.substr(colon + 1));
        auto values = words_of(line.substr(colon + 1));
        // Cleared before the size check, so a pair with unequal columns is dropped whole and the
        // next line starts afresh. names keeps its own views of the words.
        header = {};
        if (names.size() != values.size()) return;
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto value = parse_signed(values[i]);
            // A value that is no number loses its own figure; the others of the line stay.
            if (value) figures.push_back({std::string(protocol), std::string(names[i]), *value});
        }
    });
    return figures;
}

// After the colon, words are read two by two as name and value, so the line shown below starts
// with {TCP, inuse, 4}. The protocol is repeated in each figure.
std::vector<ProtocolFigure> parse_sockstat(std::string_view text) {
    // "TCP: inuse 4 orphan 0 tw 0 alloc 4 mem 277".
    std::vector<ProtocolFigure> figures;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return;
        auto words = words_of(line.substr(colon + 1));
        // The bound i + 1 leaves out a last name that has no value behind it.
        for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
            auto value = parse_signed(words[i + 1]);
            if (value) figures.push_back({std::string(line.substr(0, colon)), std::string(words[i]), *value});
        }
    });
    return figures;
}

// Reads a name and a number from each line and ignores whatever follows them. A line without a
// readable number is skipped.
std::vector<NamedFigure> parse_named_figures(std::string_view text) {
    std::vector<NamedFigure> figures;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t pos = 0;
        std::string_view key = next_word(line, pos);
        auto value = parse_signed(next_word(line, pos));
        if (!key.empty() && value) figures.push_back({std::string(key), *value});
    });
    return figures;
}

// Splits each name behind its first '6', so "Ip6InReceives 123" gives {Ip6, InReceives, 123}. The
// digit stays with the protocol, which is how kept_netstat_field tells Ip6 from Ip.
std::vector<ProtocolFigure> parse_snmp6(std::string_view text) {
    // "Ip6InReceives  123": the protocol is the name up to its first '6'.
    std::vector<ProtocolFigure> figures;
    for (NamedFigure& figure : parse_named_figures(text)) {
        std::size_t six = figure.key.find('6');
        // Skips names that have no '6', begin with it or end at it: one of the two parts would be
        // missing.
        if (six == std::string::npos || six == 0 || six + 1 >= figure.key.size()) continue;
        figures.push_back({figure.key.substr(0, six + 1), figure.key.substr(six + 1), figure.value});
    }
    return figures;
}

// Only the running total is taken; the averages are passed over. The first word names the kind of
// stall, so the line shown below gives the resource with "some" and 3189691.
std::vector<PressureTotal> parse_pressure(std::string_view text, const std::string& resource) {
    // "some avg10=0.00 avg60=0.00 avg300=0.00 total=3189691".
    std::vector<PressureTotal> totals;
    detail::for_each_line(text, [&](std::string_view line) {
        auto words = words_of(line);
        if (words.empty()) return;
        for (std::string_view word : words) {
            if (!detail::starts_with(word, "total=")) continue;
            auto total = detail::parse_u64_exact(word.substr(6));
            if (total) totals.push_back({resource, std::string(words[0]), *total});
        }
    });
    return totals;
}

// Labels each row with its processor number. Rows exist for online processors, so a row's position
// is no reliable number: with processor 1 offline, the second row carries 2 in the 13th column,
// while counting rows would call it 1.
std::vector<SoftnetRow> parse_softnet(std::string_view text) {
    // One row of hexadecimal columns per online processor: processed,
    // dropped, time_squeeze, ..., and since Linux 5.10 the processor's own
    // number in the 13th.
    std::vector<SoftnetRow> rows;
    std::size_t row = 0;
    detail::for_each_line(text, [&](std::string_view line) {
        auto words = words_of(line);
        if (words.size() < 3) return;
        auto processed = parse_hex(words[0]), dropped = parse_hex(words[1]), squeezed = parse_hex(words[2]);
        if (!processed || !dropped || !squeezed) return;
        // An older kernel's shorter row, or an unreadable 13th column, leaves cpu empty and the
        // row's position is used.
        std::optional<std::uint64_t> cpu = words.size() >= 13 ? parse_hex(words[12]) : std::nullopt;
        rows.push_back({std::to_string(cpu ? *cpu : row), *processed, *dropped, *squeezed});
        // Reached by accepted rows alone, so a malformed line does not shift the positions after
        // it.
        ++row;
    });
    return rows;
}

// Counts entries by device, listed in order of first appearance: two rows for eth0 and one for
// wlan0 give 2 and 1.
std::vector<DeviceCount> parse_arp(std::string_view text) {
    // "IP address HW type Flags HW address Mask Device": the device last.
    std::vector<DeviceCount> counts;
    // The heading is recognised by being first. It has more than six words itself, so the length
    // check below would let it through as an entry.
    bool heading = true;
    detail::for_each_line(text, [&](std::string_view line) {
        if (heading) {
            heading = false;
            return;
        }
        auto words = words_of(line);
        if (words.size() < 6) return;
        // Counting goes by the label text, so names that become the same label share one count and
        // no label is listed twice.
        std::string device = label_text(words.back());
        for (DeviceCount& count : counts) {
            if (count.device == device) {
                ++count.count;
                return;
            }
        }
        counts.push_back({device, 1});
    });
    return counts;
}

namespace {

// The rows of a /proc/net socket table ("sl local_address rem_address st
// ..."), each as its words, after the heading line; blank lines are skipped.
// False when there is no heading or `row` refuses a row as malformed.
template <class Row>
bool for_each_socket_row(std::string_view text, Row&& row) {
    bool heading = true;
    bool malformed = false;
    detail::for_each_line(text, [&](std::string_view line) {
        if (heading) {
            heading = false;
            return;
        }
        auto words = words_of(line);
        // A refused row does not end the walk: later rows still reach row. What a caller gathered
        // must therefore be discarded when the result is false.
        if (!words.empty() && !row(words)) malformed = true;
    });
    // A heading flag that is still set means the text had no line at all.
    return !malformed && !heading;
}

}  // namespace

// Adds up both queues over all sockets of one table. A row with "00000010:0000001f" in the fifth
// column adds 16 to tx and 31 to rx. A heading without rows is a whole table and gives zeros.
std::optional<UdpQueues> parse_udp_queues(std::string_view text, const std::string& ip) {
    // "... tx_queue:rx_queue" in the fifth column, hexadecimal.
    UdpQueues queues{ip, 0, 0};
    bool whole = for_each_socket_row(text, [&](const auto& words) {
        std::size_t colon = words.size() > 4 ? words[4].find(':') : std::string_view::npos;
        auto tx = colon == std::string_view::npos ? std::nullopt : parse_hex(words[4].substr(0, colon));
        auto rx = colon == std::string_view::npos ? std::nullopt : parse_hex(words[4].substr(colon + 1));
        // One unreadable row voids the whole table, because a sum that left it out would pass for
        // the full figure.
        if (!tx || !rx) return false;
        queues.tx += *tx;
        queues.rx += *rx;
        return true;
    });
    // queues may hold part of the rows by now and is dropped.
    if (!whole) return std::nullopt;
    return queues;
}

// The heading decides names, order and number of the sums. Rows "0a 01" and "05 02" under two
// columns give 15 and 3; a heading without rows gives zeros.
std::vector<NamedFigure> parse_conntrack_stat(std::string_view text) {
    // A heading of column names, then one row of hexadecimal numbers per
    // processor: summed by column.
    std::vector<NamedFigure> sums;
    bool heading = true;
    detail::for_each_line(text, [&](std::string_view line) {
        auto words = words_of(line);
        if (heading) {
            heading = false;
            for (std::string_view word : words) sums.push_back({std::string(word), 0});
            return;
        }
        // A row of another width cannot be matched to the columns by position.
        if (words.size() != sums.size()) return;
        // The row is parsed in full before anything is added, so an unreadable word in its middle
        // leaves no half-added row in the sums.
        std::vector<std::uint64_t> values;
        for (std::string_view word : words) {
            auto value = parse_hex(word);
            if (!value) return;
            values.push_back(*value);
        }
        for (std::size_t i = 0; i < values.size(); ++i) sums[i].value += static_cast<double>(values[i]);
    });
    return sums;
}

namespace {

// Adds n to the figure of that key, or appends the key when it is new. The linear search suits
// short lists such as socket states and keeps them in order of first appearance.
void count_figure(std::vector<NamedFigure>& counts, std::string key, double n) {
    for (NamedFigure& figure : counts) {
        if (figure.key == key) {
            figure.value += n;
            return;
        }
    }
    counts.push_back({std::move(key), n});
}

}  // namespace

// Adds one table's sockets per state to counts, which may already hold those of another table. The
// key is the state in decimal: three rows with 0A add 3 under "10".
bool add_tcp_states(std::string_view text, std::vector<NamedFigure>& counts) {
    // The state in the fourth column ("st"), hexadecimal.
    std::vector<NamedFigure> found;
    bool whole = for_each_socket_row(text, [&](const auto& words) {
        auto state = words.size() > 3 ? parse_hex(words[3]) : std::nullopt;
        // A row's first word is its slot number with a colon, as in "0:". Any other start marks
        // the row as malformed.
        if (!state || words[0].empty() || words[0].back() != ':') return false;
        count_figure(found, std::to_string(*state), 1);
        return true;
    });
    if (!whole) return false;
    // Merged once the whole table has proved readable, so a false result leaves counts as the
    // caller passed it.
    for (NamedFigure& figure : found) count_figure(counts, std::move(figure.key), figure.value);
    return true;
}

// Takes the "E:" lines of a udev database record and ignores its other kinds of line. In
// "E:ID_MODEL=Disk" the '=' is at 10, so the name is the 8 characters from 2.
std::vector<std::pair<std::string, std::string>> parse_udev_properties(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> properties;
    detail::for_each_line(text, [&](std::string_view line) {
        if (!detail::starts_with(line, "E:")) return;
        std::size_t eq = line.find('=');
        // An '=' at 2 stands right behind "E:" and leaves no name. The split is at the first '=',
        // so a value may contain more of them.
        if (eq == std::string_view::npos || eq == 2) return;
        properties.emplace_back(std::string(line.substr(2, eq - 2)), label_text(line.substr(eq + 1)));
    });
    return properties;
}

// Turns one netlink message into the figures sysfs would show for the interface. The message is
// used up by this, as its stats64 is moved out; a caller that needs the unrepaired name has to
// copy it first.
LinkFigures link_figures_of(LinkMessage&& message) {
    LinkFigures link;
    link.name = label_text(message.name);
    link.index = message.index;
    // The kernel leaves the link attribute out when an interface is its own lower link, where
    // sysfs shows the interface's own index.
    link.iflink = message.link.value_or(message.index);
    link.type = message.type;
    // The device's own flags, as sysfs shows them: without the operational
    // bits netlink adds, with promiscuity and all-multicast as counted.
    constexpr unsigned kOperational = IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT;
    // Flags 0x11043 (up and running, with carrier) become 0x1003, the value sysfs would print.
    std::uint32_t flags = message.flags & ~kOperational;
    if (message.promiscuity) {
        // The bit is cleared and set again from the counter: a count of 2 sets it, a count of 0
        // removes it. When the message has no counter, the bit stays as netlink gave it.
        flags = (flags & ~static_cast<unsigned>(IFF_PROMISC)) | (*message.promiscuity > 0 ? IFF_PROMISC : 0);
    }
    if (message.allmulti) {
        flags = (flags & ~static_cast<unsigned>(IFF_ALLMULTI)) | (*message.allmulti > 0 ? IFF_ALLMULTI : 0);
    }
    link.flags = flags;
    // State 0 is "unknown". The dormant test further down reads this field, so it has to be set
    // first.
    link.operstate = message.operstate.value_or(0);
    link.mtu = message.mtu;
    link.tx_queue_length = message.tx_queue_length;
    link.group = message.group;
    link.link_mode = message.link_mode;
    // Carrier and dormancy mean something only while the interface is up.
    if ((message.flags & IFF_UP) != 0) {
        // Any nonzero carrier counts as 1. For an interface that is down both fields stay unset,
        // so no figure is reported instead of a misleading 0.
        if (message.carrier) link.carrier = *message.carrier != 0 ? 1 : 0;
        link.dormant = link.operstate == 5 /* IF_OPER_DORMANT */ ? 1 : 0;
    }
    link.carrier_changes = message.carrier_changes;
    link.carrier_up_count = message.carrier_up_count;
    link.carrier_down_count = message.carrier_down_count;
    link.address = hex_address(message.address);
    link.broadcast = hex_address(message.broadcast);
    link.alias = label_text(message.alias.value_or(""));
    link.stats64 = std::move(message.stats64);
    return link;
}

// Builds the links in the order netlink lists them and completes each from two further sources:
// the ethtool ioctl for speed and duplex, then sysfs. Both can fail for an interface without
// losing it from the result.
std::vector<LinkFigures> read_link_figures(const std::string& class_net) {
    std::vector<LinkFigures> links;
    // A failed socket is no error: read_ethtool returns at once on a negative descriptor, and the
    // links merely lack speed and duplex.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (LinkMessage& message : read_link_messages()) {
        std::string name = message.name;  // bytes, before the label's UTF-8 repair
        LinkFigures link = link_figures_of(std::move(message));
        // Asked just of interfaces that are up; one that is down keeps speed and duplex unset.
        if ((link.flags.value_or(0) & IFF_UP) != 0) read_ethtool(fd, name, link);
        // Needs the index and address that link_figures_of has filled in, since it compares both
        // with sysfs. It gets the raw name, which is the directory's name, not the label.
        read_sysfs_only(class_net, name, link);
        links.push_back(std::move(link));
    }
    if (fd >= 0) ::close(fd);
    return links;
}

// Returns all properties of a block device and also copies the best-known ones into device. The
// record is named by device number: major 8, minor 0 is read from b8:0.
std::vector<std::pair<std::string, std::string>> read_udev_properties(const std::string& udev_data,
                                                                      BlockDeviceCounters& device) {
    auto text = optional_text(udev_data + "/b" + std::to_string(device.major) + ":" + std::to_string(device.minor));
    // A device without a udev record is left unchanged.
    if (!text) return {};
    auto properties = parse_udev_properties(*text);
    for (auto& [key, value] : properties) {
        // Copied, not moved, because the list itself is returned complete. If a name occurs twice,
        // its last value stays in device.
        if (key == "ID_PATH") device.path = value;
        if (key == "ID_WWN") device.wwn = value;
        if (key == "ID_MODEL") device.model = value;
        if (key == "ID_SERIAL_SHORT") device.serial = value;
        if (key == "ID_REVISION") device.revision = value;
    }
    return properties;
}

namespace {

// The counterpart of optional_text: a missing file throws here. The path is already complete,
// hence the empty root.
std::string required_text(const std::string& path) { return detail::read_required_file("", path.c_str()); }

}  // namespace

// Keeps the results of all parts between calls of finish. For each part, read, failure and absent
// share one index, the number of its NetworkPart, and together tell whether it is still unread,
// failed, missing on this machine or ready in figures.
struct NetworkStackReading::State {
    std::string procfs, class_net;
    std::array<bool, kNetworkParts> wanted{};
    // What each part read, its failure, and whether the machine had none of it.
    MetricsSnapshot figures;
    // The exception is stored instead of thrown, so each later request for the part reports the
    // same failure without reading again.
    std::array<std::exception_ptr, kNetworkParts> failure;
    std::array<bool, kNetworkParts> absent{};

    // Takes the path without a leading slash.
    std::string proc(const char* path) const { return procfs + "/" + path; }

    // Absence as the node exporter counts it per collector: a table every
    // kernel with that part of the stack writes is a fault when missing; one
    // that comes with a module (conntrack, IPv6) is no data.
    bool read_part(NetworkPart part) {
        // The result is true when the machine has the part, even if its lists are empty, and false
        // when it has none of it. Faults leave as exceptions, which read_once catches.
        MetricsSnapshot& s = figures;
        switch (part) {
        case NetworkPart::kLinks:
            s.links = read_link_figures(class_net);
            return true;
        case NetworkPart::kNetstat: {
            // Appends what the filter keeps, so the three tables below add to one list in the
            // order they are read.
            auto keep = [&](std::vector<ProtocolFigure>&& list) {
                for (ProtocolFigure& figure : list) {
                    if (kept_netstat_field(figure.protocol, figure.key)) s.netstat.push_back(std::move(figure));
                }
            };
            keep(parse_protocol_table(required_text(proc("net/netstat"))));
            keep(parse_protocol_table(required_text(proc("net/snmp"))));
            // The one optional table of the three: a kernel without IPv6 lacks it and still has
            // the rest.
            if (auto text = optional_text(proc("net/snmp6"))) keep(parse_snmp6(*text));
            return true;
        }
        case NetworkPart::kSockstat:
            for (const char* name : {"net/sockstat", "net/sockstat6"}) {
                if (auto text = optional_text(proc(name))) {
                    for (ProtocolFigure& figure : parse_sockstat(*text)) s.sockstat.push_back(std::move(figure));
                }
            }
            // True even with neither file there: the machine then reports an empty list, not an
            // absent part.
            return true;
        case NetworkPart::kSoftnet:
            s.softnet = parse_softnet(required_text(proc("net/softnet_stat")));
            return true;
        case NetworkPart::kArp:
            s.arp_entries = parse_arp(required_text(proc("net/arp")));
            return true;
        case NetworkPart::kUdpQueues: {
            // Separates a machine without either table, which is absent, from one whose tables are
            // there.
            bool any = false;
            for (auto [name, ip] : {std::pair<const char*, const char*>{"net/udp", "v4"}, {"net/udp6", "v6"}}) {
                auto text = optional_text(proc(name));
                if (!text) continue;
                any = true;
                auto queues = parse_udp_queues(*text, ip);
                // An empty file is tolerated and adds no figures for that protocol version. Text
                // that is there but cannot be parsed is a fault; EINVAL stands for it because no
                // system call failed.
                if (!queues && !text->empty()) detail::throw_read_failure(proc(name), EINVAL);
                if (queues) s.udp_queues.push_back(*queues);
            }
            return any;
        }
        case NetworkPart::kConntrack: {
            s.conntrack_entries = optional_number(proc("sys/net/netfilter/nf_conntrack_count"));
            s.conntrack_limit = optional_number(proc("sys/net/netfilter/nf_conntrack_max"));
            // Count and limit are needed together: if either is absent or no number, the whole
            // part is absent. The per-processor statistics below are optional.
            if (!s.conntrack_entries || !s.conntrack_limit) return false;
            if (auto text = optional_text(proc("net/stat/nf_conntrack"))) s.conntrack_stats = parse_conntrack_stat(*text);
            return true;
        }
        // Names no part to read; it falls through to the false result.
        case NetworkPart::kCount:
            break;
        }
        return false;
    }

    // Each part when the first collector that needs it asks, so that its
    // time counts in that collector's duration; netdev and netclass share
    // the links.
    std::array<bool, kNetworkParts> read{};

    // Reads a part the first time it is asked for and records the outcome. The flags are plain
    // members without a lock, so calls on one reading must not overlap.
    void read_once(std::size_t i) {
        if (read[i]) return;
        // Set before the attempt, so a part that failed or was absent is not tried again.
        read[i] = true;
        try {
            absent[i] = !read_part(static_cast<NetworkPart>(i));
        } catch (...) {
            // Caught here so that finish can rethrow it for whichever collector asks.
            failure[i] = std::current_exception();
        }
    }
};

// Just stores the settings; no table is read until finish asks for it.
NetworkStackReading::NetworkStackReading(const std::string& procfs, const std::string& class_net,
                                         const std::array<bool, kNetworkParts>& wanted)
    : state_(std::make_unique<State>()) {
    State* state = state_.get();
    // Trailing slashes are cut by the loop below, as proc() adds its own: "/proc/" becomes
    // "/proc". A lone "/" is kept.
    state->procfs = procfs;
    while (state->procfs.size() > 1 && state->procfs.back() == '/') state->procfs.pop_back();
    state->class_net = class_net;
    state->wanted = wanted;
}

NetworkStackReading::~NetworkStackReading() = default;

// Hands one part's figures to s, reading them on the first request. The failure is checked before
// the absence, because a failed read leaves absent at false. When the part is absent or failed, s
// is not touched.
bool NetworkStackReading::finish(NetworkPart part, MetricsSnapshot& s) {
    auto i = static_cast<std::size_t>(part);
    // Asking for a part left out at construction is an error of the caller, not a condition of the
    // machine.
    if (!state_->wanted[i]) throw CollectionError("the network stack's reading was not asked for this part");
    state_->read_once(i);
    if (state_->failure[i]) std::rethrow_exception(state_->failure[i]);
    if (state_->absent[i]) return false;
    MetricsSnapshot& f = state_->figures;
    switch (part) {
    // Both netdev and netclass take the links.
    case NetworkPart::kLinks: s.links = f.links; break;
    // Unlike the links, this list and those below are moved out. A second finish for the same part
    // would still return true, but without the figures the first one took.
    case NetworkPart::kNetstat: s.netstat = std::move(f.netstat); break;
    case NetworkPart::kSockstat: s.sockstat = std::move(f.sockstat); break;
    case NetworkPart::kSoftnet: s.softnet = std::move(f.softnet); break;
    case NetworkPart::kArp: s.arp_entries = std::move(f.arp_entries); break;
    case NetworkPart::kUdpQueues: s.udp_queues = std::move(f.udp_queues); break;
    case NetworkPart::kConntrack:
        // Plain numbers are copied; only the list of statistics is moved.
        s.conntrack_entries = f.conntrack_entries;
        s.conntrack_limit = f.conntrack_limit;
        s.conntrack_stats = std::move(f.conntrack_stats);
        break;
    case NetworkPart::kCount: break;
    }
    return true;
}

// Fills s.process for the calling process. s.ticks_per_second must be set to a nonzero value
// before the call, as all tick counts are divided by it. A missing boot_time is read here.
void read_process_self(const std::string& procfs, MetricsSnapshot& s, std::optional<std::int64_t> boot_time) {
    // If the page size cannot be had, the one already in s stays and is used for the figures
    // below.
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) s.page_size = static_cast<std::uint64_t>(page);
    std::string self = procfs + "/self/";
    auto stat = parse_stat(required_text(self + "stat"));
    // The file was read but not understood, so there is no errno to pass on and EINVAL takes its
    // place.
    if (!stat) detail::throw_read_failure(self + "stat", EINVAL);
    auto statm = parse_statm(required_text(self + "statm"), s.page_size);
    // Nothing of an earlier read stays (a figure this one lacks is absent).
    ProcessSelfFigures& p = s.process;
    // Cleared after stat and statm have been read, so a throw from either leaves the earlier
    // figures whole.
    p = {};
    double ticks = static_cast<double>(s.ticks_per_second);
    // User and system time together: 250 + 50 ticks at 100 per second are 3 seconds.
    p.cpu_seconds = static_cast<double>(stat->utime_ticks + stat->stime_ticks) / ticks;
    // The boot-time reader is handed the directory above proc, so the ending is cut: "/host/proc"
    // gives "/host" and "/proc" gives an empty root. A path with another ending is passed on
    // whole.
    std::string proc_root = procfs.size() >= 5 && procfs.compare(procfs.size() - 5, 5, "/proc") == 0
                                ? procfs.substr(0, procfs.size() - 5)
                                : procfs;
    std::int64_t boot = boot_time ? *boot_time : read_boot_time_at(proc_root);
    // starttime counts from boot: with boot at 1000 and 500 ticks at 100 per second, the process
    // started at 1005.
    p.start_time_seconds = static_cast<double>(boot) + static_cast<double>(stat->starttime_ticks) / ticks;
    p.resident_bytes = statm.resident_bytes.value_or(0);
    // statm counts in pages: 2000 pages of 4096 bytes are 8192000 bytes.
    p.virtual_bytes = statm.size_pages.value_or(0) * s.page_size;
    auto fds = detail::numbered_entries_or_absent(self + "fd/", "/proc/self/fd", "");
    p.open_fds = fds.size();
    auto limit = [](int resource) -> std::optional<double> {
        struct rlimit value {};
        if (::getrlimit(resource, &value) != 0) return std::nullopt;
        // RLIM_INFINITY is the largest 64-bit number, as the kernel writes it.
        return static_cast<double>(value.rlim_cur);
    };
    p.max_fds = limit(RLIMIT_NOFILE);
    p.max_address_space = limit(RLIMIT_AS);
    p.threads = stat->num_threads;
    struct rusage usage {};
    // A failure leaves these figures as the clearing above set them. The times come in
    // microseconds, finer than the ticks behind cpu_seconds: 2 s and 500000 us give 2.5.
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        p.user_seconds = seconds(usage.ru_utime);
        p.system_seconds = seconds(usage.ru_stime);
        p.voluntary_switches = static_cast<std::uint64_t>(usage.ru_nvcsw);
        p.involuntary_switches = static_cast<std::uint64_t>(usage.ru_nivcsw);
        p.minor_faults = static_cast<std::uint64_t>(usage.ru_minflt);
        p.major_faults = static_cast<std::uint64_t>(usage.ru_majflt);
    }
    // The start is kept in ticks since boot on the boot-time clock, which
    // goes on through a suspend.
    struct timespec boot_clock {};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot_clock) == 0) {
        double now = static_cast<double>(boot_clock.tv_sec) + static_cast<double>(boot_clock.tv_nsec) / 1e9;
        // At 5000 s on the clock, a start at 120000 ticks of 100 per second gives 5000 - 1200 =
        // 3800 s. The maximum keeps a negative difference from being reported.
        p.uptime_seconds = std::max(0.0, now - static_cast<double>(stat->starttime_ticks) / ticks);
    }
    // A mask as wide as the kernel's: EINVAL asks for a wider one.
    for (int width = 1024; width <= (1 << 20) && p.available_cpus == 0; width *= 2) {
        // The width doubles from 1024 up to 2^20 processors, at most eleven tries, and the loop
        // ends as soon as a count is known.
        cpu_set_t* allowed = CPU_ALLOC(width);
        if (allowed == nullptr) break;
        // The size in bytes, rounded up to whole mask words; both the call and the count must use
        // it in place of sizeof(cpu_set_t).
        std::size_t bytes = CPU_ALLOC_SIZE(width);
        int got = ::sched_getaffinity(0, bytes, allowed);
        // Saved at once, because freeing the mask may change errno before it is tested.
        int error = errno;
        if (got == 0) p.available_cpus = static_cast<std::uint64_t>(CPU_COUNT_S(bytes, allowed));
        CPU_FREE(allowed);
        // Another error than EINVAL would not go away with a wider mask, so available_cpus stays
        // 0.
        if (got != 0 && error != EINVAL) break;
    }
    // Unreadable only where the kernel keeps no such accounting.
    if (auto text = optional_text(self + "io")) {
        // Without the file both disk figures stay as cleared above.
        IoCounters io = parse_io(*text);
        p.disk_read_bytes = io.read_bytes;
        p.disk_write_bytes = io.write_bytes;
    }
}

// An interface is taken whole or not at all: a wrong number of columns or one unreadable counter
// drops its line, so fields never holds a mix of read and unread columns.
std::vector<InterfaceMetrics> parse_net_dev(std::string_view text) {
    // Two heading lines, then "  eth0: 123 4 ..." with 8 receive and 8
    // transmit columns.
    std::vector<InterfaceMetrics> interfaces;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        // The heading lines are recognised by their '|' separators, not by position.
        if (colon == std::string_view::npos || line.find('|') != std::string_view::npos) return;
        std::string_view name = detail::trim(line.substr(0, colon));
        // Splitting at the colon first also handles a counter that follows it without a blank, as
        // in "eth0:123".
        auto words = words_of(line.substr(colon + 1));
        if (name.empty() || words.size() != 16) return;
        InterfaceMetrics out;
        out.name = label_text(name);
        for (std::size_t i = 0; i < 16; ++i) {
            auto value = detail::parse_u64_exact(words[i]);
            // Leaves the function for this line, not just the loop, so out is discarded.
            if (!value) return;
            out.fields[i] = *value;
        }
        interfaces.push_back(std::move(out));
    });
    return interfaces;
}

// Takes all link figures from a sysfs class directory, without netlink, so it shows the interfaces
// of the namespace that /sys was mounted in. Nothing is returned when the directory is absent; an
// empty list means it is there without interfaces.
std::optional<std::vector<LinkFigures>> read_sysfs_link_figures(const std::string& class_net) {
    detail::UniqueDir dir = detail::open_dir(class_net);
    if (!dir) {
        if (detail::is_absence(errno)) return std::nullopt;
        detail::throw_read_failure(class_net, errno);
    }
    std::vector<std::string> names;
    int error = 0;
    // A null entry means the end or a failure. error tells which, and is checked after the loop
    // before the names are used.
    while (dirent* entry = detail::next_entry(dir.get(), error)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The class's own files (the bonding driver's bonding_masters) are
        // no interface; the exporter leaves out regular files too.
        bool regular = entry->d_type == DT_REG;
        // Some file systems do not report the type with the entry, so it is looked up.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            // Interfaces appear here as links to their device directories, so the link itself is
            // examined. If the lookup fails, the name is kept and opening it below decides.
            regular = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular) names.push_back(std::move(name));
    }
    if (error != 0) detail::throw_read_failure(class_net, error);
    // The order of directory entries is not defined; sorting makes the result the same from one
    // read to the next.
    std::sort(names.begin(), names.end());
    std::vector<LinkFigures> links;
    for (const std::string& name : names) {
        std::string base = class_net + "/" + name + "/";
        // Each attribute relative to the device's directory: one path lookup
        // for its two dozen files.
        detail::UniqueDir device = detail::open_dir(base);
        // An interface can vanish between the listing and this open and is then skipped. Any other
        // failure ends the whole read.
        if (!device) {
            if (detail::is_absence(errno)) continue;
            detail::throw_read_failure(base, errno);
        }
        // Borrowed from device, which closes it at the end of this pass; the lambdas below must
        // not outlive it.
        int device_fd = ::dirfd(device.get());
        // An attribute the device does not have, or refuses while down
        // (carrier, speed: EINVAL) or for its kind (EOPNOTSUPP), is no
        // figure; any other failure is the collector's, as the exporter has it.
        auto text = [&](const char* attribute) -> std::optional<std::string> {
            std::string value;
            int status = detail::read_file_at_status(device_fd, attribute, value, detail::kMaxAttributeBytes);
            if (status == 0) return std::string(detail::trim(value));
            // ENODEV is what remains when the interface is removed while its attributes are being
            // read.
            if (detail::is_absence(status) || status == EINVAL || status == EOPNOTSUPP || status == ENODEV) {
                return std::nullopt;
            }
            detail::throw_read_failure(base + attribute, status);
        };
        auto integer = [&](const char* attribute) -> std::optional<std::int64_t> {
            auto value = text(attribute);
            if (!value) return std::nullopt;
            // dev_id and flags are written in hexadecimal ("0x1003").
            if (detail::starts_with(*value, "0x")) {
                // "0x1003" gives 1 * 4096 + 3 = 4099.
                auto hex = parse_hex(std::string_view(*value).substr(2));
                if (!hex || *hex > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
                return static_cast<std::int64_t>(*hex);
            }
            std::size_t pos = 0;
            auto number = detail::parse_i64_at(*value, pos);
            // The number has to take up the whole trimmed text; "10 Mb" is no figure.
            if (!number || pos != value->size()) return std::nullopt;
            return number;
        };
        auto u32 = [&](const char* attribute) -> std::optional<std::uint32_t> {
            auto value = integer(attribute);
            // A value outside the range is no figure. Converted unchecked, -1 would become
            // 4294967295.
            if (!value || *value < 0 || *value > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
            return static_cast<std::uint32_t>(*value);
        };
        LinkFigures link;
        link.name = label_text(name);
        // A file the directory lacks is no series, as the exporter has it.
        link.index = u32("ifindex");
        link.iflink = u32("iflink");
        link.type = u32("type");
        link.flags = u32("flags");
        // The position in the list is the kernel's number for the state, so the order must not
        // change: "dormant" is 5, the number link_figures_of tests for, and "up" is 6.
        static const char* const kOperstates[] = {"unknown", "notpresent", "down", "lowerlayerdown",
                                                  "testing", "dormant",    "up"};
        std::string operstate = text("operstate").value_or("");
        for (std::uint32_t i = 0; i < 7; ++i) {
            // A missing or unlisted state matches nothing and leaves operstate unset, where
            // link_figures_of would fill in 0.
            if (operstate == kOperstates[i]) link.operstate = i;
        }
        link.mtu = u32("mtu");
        link.tx_queue_length = u32("tx_queue_len");
        link.group = u32("netdev_group");
        link.link_mode = u32("link_mode");
        // The kernel refuses this attribute while the interface is down, so the field then stays
        // unset, as in link_figures_of.
        link.carrier = u32("carrier");
        link.dormant = u32("dormant");
        link.carrier_changes = u32("carrier_changes");
        link.carrier_up_count = u32("carrier_up_count");
        link.carrier_down_count = u32("carrier_down_count");
        // sysfs has already formatted the address, so hex_address is not needed. An attribute that
        // gives no text becomes an empty string here and in the lines below.
        link.address = label_text(text("address").value_or(""));
        link.broadcast = label_text(text("broadcast").value_or(""));
        link.alias = label_text(text("ifalias").value_or(""));
        link.duplex = label_text(text("duplex").value_or(""));
        // Read as a signed integer because an unknown speed is written as -1, which u32 would
        // drop.
        if (auto speed = integer("speed")) link.speed_mbps = static_cast<double>(*speed);
        link.addr_assign_type = integer("addr_assign_type");
        link.name_assign_type = integer("name_assign_type");
        link.dev_id = integer("dev_id");
        links.push_back(std::move(link));
    }
    return links;
}

// Gives other source files access to optional_text, which is local to this one; the next function
// does the same for optional_number.
std::optional<std::string> optional_file_text(const std::string& path) { return optional_text(path); }

std::optional<std::uint64_t> optional_file_number(const std::string& path) { return optional_number(path); }

}  // namespace system_info_core::linux_source
