// infiniband: each InfiniBand adapter (board, firmware, type) and each of its
// ports' state, rate and counters, from /sys/class/infiniband. The data
// counters count 32-bit words per lane of four, so they are multiplied by
// four as the node exporter does. A counter the adapter's management agent
// does not give ("N/A (no PMA)") is left out.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// A part that must be there is missing: the node exporter then has no data
// for the whole collector (a device going away while it is read).
struct Missing {};

// Ties a sysfs file name to the figure key it is reported under. read_counters skips a file that
// no row names, so supporting another counter takes just another row.
struct Counter {
    const char* file;
    const char* key;
    bool lanes;  // counts per lane: times four
};

// Row order does not affect the output: read_counters walks the directory listing and looks each
// name up here. The match is exact and case-sensitive, so VL15_dropped must keep its capitals.
constexpr Counter kCounters[] = {
    {"excessive_buffer_overrun_errors", "excessive_buffer_overrun_errors_total", false},
    {"link_downed", "link_downed_total", false},
    {"link_error_recovery", "link_error_recovery_total", false},
    {"local_link_integrity_errors", "local_link_integrity_errors_total", false},
    {"multicast_rcv_packets", "multicast_packets_received_total", false},
    {"multicast_xmit_packets", "multicast_packets_transmitted_total", false},
    {"port_rcv_constraint_errors", "port_constraint_errors_received_total", false},
    {"port_rcv_data", "port_data_received_bytes_total", true},
    {"port_rcv_discards", "port_discards_received_total", false},
    {"port_rcv_errors", "port_errors_received_total", false},
    {"port_rcv_packets", "port_packets_received_total", false},
    {"port_rcv_remote_physical_errors", "port_receive_remote_physical_errors_total", false},
    {"port_rcv_switch_relay_errors", "port_receive_switch_relay_errors_total", false},
    {"port_xmit_constraint_errors", "port_constraint_errors_transmitted_total", false},
    {"port_xmit_data", "port_data_transmitted_bytes_total", true},
    {"port_xmit_discards", "port_discards_transmitted_total", false},
    {"port_xmit_packets", "port_packets_transmitted_total", false},
    {"port_xmit_wait", "port_transmit_wait_total", false},
    {"symbol_error", "symbol_error_total", false},
    {"unicast_rcv_packets", "unicast_packets_received_total", false},
    {"unicast_xmit_packets", "unicast_packets_transmitted_total", false},
    {"VL15_dropped", "vl15_dropped_total", false},
};

// Before Linux 4.5 the 64-bit counters were apart.
constexpr Counter kExtendedCounters[] = {
    {"port_multicast_rcv_packets", "legacy_multicast_packets_received_total", false},
    {"port_multicast_xmit_packets", "legacy_multicast_packets_transmitted_total", false},
    {"port_rcv_data_64", "legacy_data_received_bytes_total", true},
    {"port_rcv_packets_64", "legacy_packets_received_total", false},
    {"port_unicast_rcv_packets", "legacy_unicast_packets_received_total", false},
    {"port_unicast_xmit_packets", "legacy_unicast_packets_transmitted_total", false},
    {"port_xmit_data_64", "legacy_data_transmitted_bytes_total", true},
    {"port_xmit_packets_64", "legacy_packets_transmitted_total", false},
};

// Reads a file the collector cannot do without. Absence becomes Missing, which makes
// collect_infiniband drop everything it has gathered, while another error goes to
// throw_read_failure with its path.
std::string required(const std::string& path) {
    int error = 0;
    auto text = read_trimmed(path, &error);
    if (text) return *text;
    if (error == ENOENT) throw Missing{};
    detail::throw_read_failure(path, error);
}

// "4: ACTIVE": the number before the colon.
double state_id(const std::string& path) {
    std::string text = required(path);
    std::size_t colon = text.find(':');
    // Exactly one colon is accepted. "4: ACTIVE" passes, but a text with none or with a second one
    // is malformed.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
        throw_malformed(path, "not 'ID: NAME': '" + text + "'");
    }
    // For "4: ACTIVE" the colon is at index 1, so the number is parsed from "4". The 32-bit limit
    // checked next also means the value is held exactly in a double.
    auto id = detail::parse_u64_exact(detail::trim(std::string_view(text).substr(0, colon)));
    if (!id || *id > UINT32_MAX) throw_malformed(path, "bad state number in '" + text + "'");
    return static_cast<double>(*id);
}

// "40 Gb/sec (4X QDR)" in bytes per second; read as a 32-bit float, as the
// node exporter reads it.
double rate(const std::string& path) {
    std::string text = required(path);
    // Only the text before the first space is parsed, so the width and speed name in brackets have
    // no influence on the rate.
    std::size_t space = text.find(' ');
    if (space == std::string::npos) throw_malformed(path, "no unit in '" + text + "'");
    auto gbits = parse_go_float(detail::trim(std::string_view(text).substr(0, space)));
    if (!gbits) throw_malformed(path, "bad rate '" + text + "'");
    // One gigabit is 1,000,000,000 bits, or 125,000,000 bytes, so 40 becomes 5,000,000,000 bytes
    // per second. The narrowing to float must come before the multiplication to keep the 32-bit
    // rounding.
    double value = static_cast<double>(static_cast<float>(*gbits)) * 125000000;
    // Going through an integer drops any fraction of a byte left by the multiplication.
    return static_cast<double>(static_cast<std::uint64_t>(value));
}

// Adds one figure for each file in dir that the table names. Figures are appended as they are
// read, so those already pushed stay in outcome if a later file throws; the caller has to clear
// them where that matters.
void read_counters(const std::string& dir, const Counter* table, std::size_t count, bool optional,
                   const std::vector<std::pair<std::string, std::string>>& labels, CollectorOutcome& outcome) {
    std::vector<std::string> names;
    // The flag decides what a failed listing means: an optional directory adds nothing, while a
    // needed one ends the whole collector through Missing.
    if (!list_present_names(dir, names)) {
        if (optional) return;
        throw Missing{};
    }
    for (const std::string& name : names) {
        const Counter* counter = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            // The comparison is by content, since name is a std::string. The loop runs on after a
            // match, which is harmless while file names are unique in a table; with duplicates the
            // last row would win.
            if (name == table[i].file) counter = &table[i];
        }
        if (counter == nullptr) continue;
        const std::string path = dir + "/" + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link is skipped just like a directory. An
        // entry that vanished after the listing is skipped too.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        int status = 0;
        auto text = read_trimmed(path, &status);
        // Unlike required, an unreadable counter costs just its own figure, whatever the error
        // was.
        if (!text) continue;
        auto value = parse_go_uint(*text);
        if (!value) {
            // This is tested after the number fails to parse, so that one known text is tolerated
            // and any other non-number is still reported as malformed.
            if (text->find("N/A (no PMA)") != std::string::npos) continue;
            throw_malformed(path, "not a counter: '" + *text + "'");
        }
        // A lane counter of 1000 gives 4000 bytes. The arithmetic is unsigned, so the overflow is
        // well defined: 2^62 times four gives 0.
        std::uint64_t v = counter->lanes ? *value * 4 : *value;  // wraps as the exporter's does
        outcome.figures.push_back({counter->key, labels, static_cast<double>(v)});
    }
}

}  // namespace

// Builds the figures device by device and port by port. Missing is local to this file, so the
// handler at the end catches what required, read_counters and this function throw themselves;
// other exceptions pass on to the caller.
void collect_infiniband(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("class/infiniband");
    std::vector<std::string> devices;
    if (!list_present_names(base, devices)) {
        outcome.no_data = true;
        return;
    }
    // One try block spans all devices, so a part missing from the last adapter also discards the
    // figures of the earlier ones.
    try {
        for (const std::string& device : devices) {
            const std::string dir = base + "/" + device;
            std::string board = required(dir + "/board_id");
            std::string firmware = required(dir + "/fw_ver");
            int status = 0;
            // The type is the one adapter attribute that may be absent: it becomes an empty label
            // instead of Missing.
            std::string type = read_trimmed(dir + "/hca_type", &status).value_or("");
            // Labels use this converted name, while paths go on using the raw directory name.
            std::string name = label_text(device);
            // The value is a constant 1; the information is in the labels.
            outcome.figures.push_back({"info",
                                       {{"board_id", label_text(board)},
                                        {"device", name},
                                        {"firmware_version", label_text(firmware)},
                                        {"hca_type", label_text(type)}},
                                       1});
            std::vector<std::string> ports;
            if (!list_present_names(dir + "/ports", ports)) throw Missing{};
            for (const std::string& port : ports) {
                auto number = detail::parse_u64_exact(port);
                // A port directory must be named by a 32-bit number. Any other name is malformed
                // and is not skipped.
                if (!number || *number > UINT32_MAX) throw_malformed(dir + "/ports", "bad port '" + port + "'");
                const std::string port_dir = dir + "/ports/" + port;
                std::vector<std::pair<std::string, std::string>> labels = {{"device", name},
                                                                           {"port", std::to_string(*number)}};
                outcome.figures.push_back({"state_id", labels, state_id(port_dir + "/state")});
                outcome.figures.push_back({"physical_state_id", labels, state_id(port_dir + "/phys_state")});
                outcome.figures.push_back({"rate_bytes_per_second", labels, rate(port_dir + "/rate")});
                // The flags differ on purpose: each port must have counters, but counters_ext may
                // be absent.
                read_counters(port_dir + "/counters", kCounters, std::size(kCounters), false, labels, outcome);
                read_counters(port_dir + "/counters_ext", kExtendedCounters, std::size(kExtendedCounters), true,
                              labels, outcome);
            }
        }
    } catch (const Missing&) {
        // Without this, figures pushed before the throw would remain beside no_data. It empties
        // the whole list, so outcome should not hold anything else worth keeping.
        outcome.figures.clear();
        outcome.no_data = true;
    }
}

}  // namespace system_info_core::linux_source
