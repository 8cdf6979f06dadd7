// ipvs: the IP Virtual Server's totals (/proc/net/ip_vs_stats) and each
// real server's connections and weight (/proc/net/ip_vs), summed over the
// virtual services that share the same labels (firewall-mark services
// listed twice). No IPVS module loaded is no data; a statistics file
// without its server table, or a table the kernel would not write, a fault.
#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

// The running sums for one set of labels. The labels are stored when the set is first seen, and
// later lines with the same set just add to the three numbers.
struct Backend {
    std::vector<std::pair<std::string, std::string>> labels;
    double active = 0, inactive = 0, weight = 0;
};

// Takes bare hexadecimal digits of either case, with no sign or prefix. Empty text is refused, and
// the limit of 16 digits means the value cannot overflow 64 bits.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        // Each digit shifts the value by four bits: "0CEA" is 12*256 + 14*16 + 10 = 3306.
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return value;
}

// "C0A80016:0CEA" (IPv4) or "[2620:0000:...:0001]:0050" (IPv6, written out
// in full): the address as Go prints it and the port.
void parse_address(const std::string& path, std::string_view text, std::string& address, std::string& port) {
    std::string_view hex_port;
    // Eight address digits, a colon and four port digits make 13 characters.
    if (text.size() == 13 && text[8] == ':') {
        auto value = parse_hex(text.substr(0, 8));
        if (!value) throw_malformed(path, "bad address '" + std::string(text) + "'");
        // The most significant byte comes first: C0A80016 splits into C0, A8, 00 and 16, giving
        // 192.168.0.22.
        address = std::to_string((*value >> 24) & 0xFF) + "." + std::to_string((*value >> 16) & 0xFF) + "." +
                  std::to_string((*value >> 8) & 0xFF) + "." + std::to_string(*value & 0xFF);
    } else if (text.size() == 46 && text[0] == '[' && text[40] == ']' && text[41] == ':') {
        // Eight groups of four digits and seven colons make 39 characters. With two brackets, a
        // colon and the four port digits that is 46, which puts the closing bracket at index 40.
        std::string written(text.substr(1, 39));
        unsigned char bytes[16];
        char shown[INET6_ADDRSTRLEN];
        if (::inet_pton(AF_INET6, written.c_str(), bytes) != 1) {
            throw_malformed(path, "bad address '" + std::string(text) + "'");
        }
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(bytes, mapped, 12) == 0) {
            // Go prints an IPv4-mapped address as IPv4.
            address = std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." + std::to_string(bytes[14]) +
                      "." + std::to_string(bytes[15]);
        } else {
            ::inet_ntop(AF_INET6, bytes, shown, sizeof shown);
            // The parsed bytes are written back in short form, so
            // 2620:0000:0000:0000:0000:0000:0000:0001 becomes 2620::1.
            address = shown;
        }
    } else {
        throw_malformed(path, "unexpected address '" + std::string(text) + "'");
    }
    // Both accepted forms end in four port digits, so one cut from the end serves for either:
    // "0050" gives port 80.
    hex_port = text.substr(text.size() - 4);
    auto value = parse_hex(hex_port);
    if (!value) throw_malformed(path, "bad port '" + std::string(text) + "'");
    port = std::to_string(*value);
}

}  // namespace

void collect_ipvs(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string stats_path = context.proc("net/ip_vs_stats");
    std::string text;
    if (!read_present_file(stats_path, text)) {
        outcome.no_data = true;
        return;
    }
    // Two heading lines, then the five hexadecimal totals.
    std::size_t first = text.find('\n');
    // A missing newline is carried along as npos instead of being searched from. npos + 1 would
    // wrap to 0 and restart the search at the top, and a short file could then pass the check
    // below.
    std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    std::size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
    if (third == std::string::npos) throw_malformed(stats_path, "too short");
    auto totals = detail::words_of(std::string_view(text).substr(second + 1, third - second - 1));
    // The count must match exactly, because the loop below indexes totals and kTotals together by
    // column.
    if (totals.size() != 5) throw_malformed(stats_path, "unexpected number of fields");
    static const char* const kTotals[] = {"connections", "incoming_packets", "outgoing_packets", "incoming_bytes",
                                          "outgoing_bytes"};
    for (std::size_t i = 0; i < 5; ++i) {
        auto value = parse_hex(totals[i]);
        if (!value) throw_malformed(stats_path, "bad number '" + std::string(totals[i]) + "'");
        outcome.figures.push_back({kTotals[i], {}, static_cast<double>(*value)});
    }

    const std::string table_path = context.proc("net/ip_vs");
    std::string table;
    int status = detail::read_file_status(table_path, table);
    if (status != 0) detail::throw_read_failure(table_path, status);
    // The map finds a backend by its key, and order remembers when each key first appeared, so the
    // figures follow the table and not the map's sorting.
    std::map<std::string, Backend> sums;
    std::vector<std::string> order;
    // These carry the current virtual service from its own line to the "->" lines beneath it, so
    // the lines have to be handled in file order.
    std::string proto, mark, local_address, local_port;
    detail::for_each_line(table, [&](std::string_view line) {
        auto f = detail::words_of(line);
        if (f.empty()) return;
        // The column heading for real servers also starts with "->", so it must be dropped before
        // the branches below, or parse_address would refuse "RemoteAddress:Port".
        if (f[0] == "IP" || f[0] == "Prot" || (f.size() > 1 && f[1] == "RemoteAddress:Port")) return;
        if (f[0] == "TCP" || f[0] == "UDP") {
            if (f.size() < 2) return;
            proto = std::string(f[0]);
            // Otherwise the mark of an earlier FWM service would end up in this service's labels.
            mark.clear();
            parse_address(table_path, f[1], local_address, local_port);
        } else if (f[0] == "FWM") {
            if (f.size() < 2) return;
            proto = "FWM";
            mark = std::string(f[1]);
            // A firewall-mark service has no address of its own, so the previous service's address
            // is removed and the port is set to "0".
            local_address.clear();
            local_port = "0";
        } else if (f[0] == "->") {
            // Too few columns means the line is skipped, but a full line with a bad number is
            // malformed.
            if (f.size() < 6) return;
            std::string remote_address, remote_port;
            parse_address(table_path, f[1], remote_address, remote_port);
            auto weight = detail::parse_u64_exact(f[3]);
            auto active = detail::parse_u64_exact(f[4]);
            auto inactive = detail::parse_u64_exact(f[5]);
            if (!weight || !active || !inactive) throw_malformed(table_path, "bad number in '" + std::string(line) + "'");
            std::vector<std::pair<std::string, std::string>> labels = {
                {"local_address", local_address}, {"local_mark", mark},        {"local_port", local_port},
                {"proto", proto},                 {"remote_address", remote_address}, {"remote_port", remote_port}};
            std::string key;
            // The NUL after each value keeps the borders apart. Without it, "ab" followed by "c"
            // and "a" followed by "bc" would give the same key and be summed together.
            for (const auto& l : labels) key += l.second + '\0';
            // A new key starts from zero sums and an existing one is returned untouched, so two
            // lines with equal labels and weight 100 each end up as 200.
            auto [it, fresh] = sums.try_emplace(key);
            if (fresh) {
                // Moving the labels empties the local copy, so this has to come after the key has
                // been built from them.
                it->second.labels = std::move(labels);
                order.push_back(key);
            }
            it->second.active += static_cast<double>(*active);
            it->second.inactive += static_cast<double>(*inactive);
            it->second.weight += static_cast<double>(*weight);
        }
    });
    for (const std::string& key : order) {
        // Each key in order was put in the map when it was recorded, so this lookup does not
        // insert an empty entry.
        const Backend& b = sums[key];
        outcome.figures.push_back({"backend_active", b.labels, b.active});
        outcome.figures.push_back({"backend_inactive", b.labels, b.inactive});
        outcome.figures.push_back({"backend_weight", b.labels, b.weight});
    }
}

}  // namespace system_info_core::linux_source
