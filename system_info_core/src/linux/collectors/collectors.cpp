/*
 * Runs the asked metric collectors one after another and supplies the path, file and number
 * helpers they share. A run builds one context, creates a network reading if an asked collector
 * needs it, then looks each name up in a table and turns its result or exception into one outcome.
 * The context carries what the collectors share: the run-time roots, the stat figures kept after
 * their first successful read, and the pointer to the network reading, which has to be set before
 * a network collector uses it. The file helpers keep an absent source apart from a failed read,
 * and the number parsers return nothing for text they cannot take whole.
 */
#include "linux/collectors/collectors.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

#include "common/text.hpp"
#include "linux/metrics_linux.hpp"
#include "linux/proc_stat.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"

namespace system_info_core::linux_source {

namespace {

// The clock's zero point is arbitrary, so a single value means nothing; run_collectors uses the
// difference of two, which a change of the wall clock does not disturb.
double monotonic_seconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

// Exactly one slash ends up between the parts: "/host/" and "/proc/stat" give "/host/proc/stat".
// An empty path returns the base without its trailing slashes, which lets default_procfs treat
// "/proc/" as "/proc".
std::string CollectorContext::join(const std::string& base, std::string_view path) {
    std::string out = base;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return out;
    // The root is its own separator: "/" and "etc" give "/etc", not "//etc".
    if (out != "/") out += '/';
    out += path;
    return out;
}

// Failures come back as a status with `out` left empty, where read_trimmed throws for anything but
// absence.
int read_sysfs_text(const std::string& path, std::string& out) {
    out.clear();
    std::string text;
    int status = detail::read_file_status(path, text, detail::kMaxAttributeBytes);
    if (status != 0) return status;
    // The cut comes before the trim, so leading white space uses up part of the 128 bytes.
    if (text.size() > 128) text.resize(128);
    out = std::string(detail::trim(text));
    return 0;
}

// The figures are stored in the context through a mutable member without a lock, and the reference
// lasts as long as the context. A caller that wants to move parts out must copy first, as
// collect_cpu does, or the next collector finds them emptied.
const ProcStatFigures& CollectorContext::proc_stat() const {
    // A failed read is tried again by the next collector, which then fails
    // with its own message.
    if (!proc_stat_figures) proc_stat_figures = parse_proc_stat(detail::read_required_file("", proc("stat").c_str()));
    return *proc_stat_figures;
}

std::optional<std::string> read_trimmed(const std::string& path, int* error, std::size_t max_bytes) {
    std::string text;
    int status = detail::read_file_status(path, text, max_bytes);
    // Set before the branches, so the caller gets 0 on success and the status even when a throw
    // follows.
    if (error != nullptr) *error = status;
    if (status == 0) return std::string(detail::trim(text));
    if (detail::is_absence(status)) return std::nullopt;
    detail::throw_read_failure(path, status);
}

std::optional<std::uint64_t> read_uint(const std::string& path, int* error) {
    std::optional<std::string> text = read_trimmed(path, error);
    if (!text) return std::nullopt;
    auto value = detail::parse_u64_exact(*text);
    // Malformed text throws, so an empty result from read_uint means absence alone.
    if (!value) throw_malformed(path, "not an unsigned number: '" + *text + "'");
    return value;
}

bool list_names(const std::string& path, std::vector<std::string>& names, int& error) {
    names = detail::sorted_entry_names(path, error);
    return error == 0;
}

// ENOENT alone counts as absence here, whereas read_trimmed leaves that choice to is_absence.
bool read_present_file(const std::string& path, std::string& text) {
    int status = detail::read_file_status(path, text);
    if (status == ENOENT) return false;
    if (status != 0) detail::throw_read_failure(path, status);
    return true;
}

bool list_present_names(const std::string& path, std::vector<std::string>& names) {
    int error = 0;
    if (list_names(path, names, error)) return true;
    if (error == ENOENT) return false;
    detail::throw_read_failure(path, error);
}

namespace {

// The digits of `text` in `base`, with underscores allowed between them
// where `underscores`; nothing on any other byte, on no digit or overflow.
std::optional<std::uint64_t> parse_digits(std::string_view text, unsigned base, bool underscores) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    bool digit_seen = false;
    // Starting at 0 rather than '_' lets one underscore follow the prefix: "0x_1F" arrives as
    // "_1F" and gives 31, while "0x__1F" is refused.
    char previous = 0;
    for (char c : text) {
        if (c == '_' && underscores) {
            if (previous == '_') return std::nullopt;
            previous = c;
            continue;
        }
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'z') {
            d = static_cast<unsigned>(c - 'a') + 10;
        } else if (c >= 'A' && c <= 'Z') {
            d = static_cast<unsigned>(c - 'A') + 10;
        } else {
            return std::nullopt;
        }
        // Letters map to 10 through 35 whatever the base, so this test is what refuses 'g' (16) in
        // hex and '8' in octal.
        if (d >= base) return std::nullopt;
        // Tested before multiplying, since unsigned arithmetic would wrap silently. In base 10
        // with value 1844674407370955161, a next digit 5 just fits the 64-bit maximum and 6 is
        // refused.
        if (value > (UINT64_MAX - d) / base) return std::nullopt;
        value = value * base + d;
        digit_seen = true;
        previous = c;
    }
    if (!digit_seen || previous == '_') return std::nullopt;
    return value;
}

}  // namespace

// "0x1F" gives 31, "010" gives 8 and "08" nothing, 8 being no octal digit. A lone "0" is too short
// for the prefix branch and is read as decimal.
std::optional<std::uint64_t> parse_go_uint(std::string_view text) {
    if (text.size() > 1 && text[0] == '0') {
        char p = text[1];
        if (p == 'x' || p == 'X') return parse_digits(text.substr(2), 16, true);
        if (p == 'o' || p == 'O') return parse_digits(text.substr(2), 8, true);
        if (p == 'b' || p == 'B') return parse_digits(text.substr(2), 2, true);
        return parse_digits(text.substr(1), 8, true);
    }
    return parse_digits(text, 10, false);
}

// One sign is taken off here; a second, as in "+-5", reaches parse_digits and is refused there.
std::optional<std::int64_t> parse_go_int(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    auto magnitude = parse_go_uint(text);
    if (!magnitude) return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive: a magnitude of 2^63 is allowed
        // here and becomes INT64_MIN.
        if (*magnitude > std::uint64_t{1} << 63) return std::nullopt;
        // Negated while unsigned, because negating 2^63 as a signed number would overflow.
        return static_cast<std::int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

std::optional<double> parse_go_float(std::string_view text) {
    // strtod reads the same forms (decimal, hex, inf, nan) but skips leading
    // white space and takes "nan(...)" and "infinity", which Go refuses.
    if (text.empty() || text.size() > 64) return std::nullopt;
    char first = text[0];
    if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9') || first == 'i' ||
          first == 'I' || first == 'n' || first == 'N')) {
        return std::nullopt;
    }
    if (text.find('(') != std::string_view::npos || text.find('_') != std::string_view::npos) return std::nullopt;
    // strtod needs a terminating null byte, which a string_view does not promise.
    std::string copy(text);
    char* end = nullptr;
    // strtod leaves errno alone on success, so an old ERANGE would otherwise look like its own.
    errno = 0;
    double value = std::strtod(copy.c_str(), &end);
    // strtod stops at the first byte it cannot use; "1.5x" ends before the 'x' and is refused.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    // Go refuses a finite number out of range rather than giving infinity.
    if (errno == ERANGE && std::isinf(value)) return std::nullopt;
    // A written "inf" comes through as infinity, and a number too small for a double, such as
    // "1e-400", is kept as zero.
    return value;
}

void throw_malformed(const std::string& what, const std::string& detail) {
    throw CollectionError(what + ": " + detail);
}

// Rows are found by exact name and their order does not set the running order. A new collector
// needs its row here, and one that uses context.network needs its part marked in network_parts
// too.
const std::vector<CollectorEntry>& collector_table() {
    // Never destroyed: a reader thread of a scrape may still use it at exit.
    static const auto* table = new std::vector<CollectorEntry>{
        {"arp", collect_arp},
        {"bcache", collect_bcache},
        {"bonding", collect_bonding},
        {"btrfs", collect_btrfs},
        {"conntrack", collect_conntrack},
        {"cpu", collect_cpu},
        {"cpufreq", collect_cpufreq},
        {"diskstats", collect_diskstats},
        {"dmi", collect_dmi},
        {"edac", collect_edac},
        {"entropy", collect_entropy},
        {"fibrechannel", collect_fibrechannel},
        {"filefd", collect_filefd},
        {"filesystem", collect_filesystem},
        {"hwmon", collect_hwmon},
        {"infiniband", collect_infiniband},
        {"ipvs", collect_ipvs},
        {"loadavg", collect_loadavg},
        {"mdadm", collect_mdadm},
        {"meminfo", collect_meminfo},
        {"netclass", collect_netclass},
        {"netdev", collect_netdev},
        {"netstat", collect_netstat},
        {"nfs", collect_nfs},
        {"nfsd", collect_nfsd},
        {"nvme", collect_nvme},
        {"os", collect_os},
        {"powersupplyclass", collect_powersupplyclass},
        {"pressure", collect_pressure},
        {"processes", collect_processes},
        {"rapl", collect_rapl},
        {"schedstat", collect_schedstat},
        {"selinux", collect_selinux},
        {"sockstat", collect_sockstat},
        {"softnet", collect_softnet},
        {"stat", collect_stat},
        {"tapestats", collect_tapestats},
        {"tcpstat", collect_tcpstat},
        {"textfile", collect_textfile},
        {"thermal_zone", collect_thermal_zone},
        {"time", collect_time},
        {"timex", collect_timex},
        {"udp_queues", collect_udp_queues},
        {"uname", collect_uname},
        {"vmstat", collect_vmstat},
        {"xfs", collect_xfs},
        {"zfs", collect_zfs},
    };
    return *table;
}

// "legacy" is added by hand because it has no reader, and so no row, in the table.
std::vector<std::string> every_collector_name() {
    std::vector<std::string> names;
    for (const auto& entry : collector_table()) names.emplace_back(entry.name);
    names.emplace_back("legacy");
    return names;
}

namespace {

// The parts of the network stack's reading the asked collectors need, so
// that a source no asked collector reads (a refused netlink socket) is never
// touched.
std::array<bool, kNetworkParts> network_parts(const CollectorContext& context) {
    // The braces set every part to false; without them the unmarked parts would be indeterminate.
    std::array<bool, kNetworkParts> wanted{};
    auto asked = [&](const char* name) {
        const auto& names = context.options.collectors;
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    auto want = [&](NetworkPart part) { wanted[static_cast<std::size_t>(part)] = true; };
    // With another root, such as "/host/proc", the links part stays off for netdev, because
    // rtnetlink would describe the caller's own namespace instead of that tree's.
    if ((asked("netdev") && context.default_procfs()) || (asked("netclass") && context.default_sysfs())) {
        want(NetworkPart::kLinks);
    }
    if (asked("netstat")) want(NetworkPart::kNetstat);
    if (asked("sockstat")) want(NetworkPart::kSockstat);
    if (asked("softnet")) want(NetworkPart::kSoftnet);
    if (asked("arp")) want(NetworkPart::kArp);
    if (asked("udp_queues")) want(NetworkPart::kUdpQueues);
    // collect_conntrack uses context.network without a null check, so its part has to be marked
    // whenever it is asked for.
    if (asked("conntrack")) want(NetworkPart::kConntrack);
    return wanted;
}

}  // namespace

// Appends one outcome per asked name in the asked order; a name given twice runs twice.
void run_collectors(const MetricsOptions& options, MetricsSnapshot& snapshot) {
    CollectorContext context{options};
    std::array<bool, kNetworkParts> parts = network_parts(context);
    std::optional<NetworkStackReading> network;
    if (std::find(parts.begin(), parts.end(), true) != parts.end()) {
        network.emplace(options.procfs, context.sys("class/net"), parts);
        // Points into the local optional, which outlives the loop below; with no network part
        // wanted, the pointer stays null.
        context.network = &*network;
    }
    const auto& table = collector_table();
    for (const std::string& name : options.collectors) {
        CollectorOutcome outcome;
        outcome.name = name;
        double start = monotonic_seconds();
        const CollectorEntry* entry = nullptr;
        for (const auto& e : table) {
            if (name == e.name) entry = &e;
        }
        if (entry == nullptr) {
            outcome.success = false;
            outcome.error = "unknown collector";
        } else {
            try {
                // Under /sys most files are read several to a directory.
                detail::DirectoryReuse reuse(options.sysfs);
                // `reuse` ends with the try block, on a throw as well, so it never spans two
                // collectors.
                entry->read(context, snapshot, outcome);
            } catch (const std::bad_alloc&) {
                // This handler has to stand before the one for std::exception, which is a base of
                // bad_alloc and would catch it first.
                outcome.success = false;
                outcome.error = "out of memory";
            } catch (const std::exception& error) {
                outcome.success = false;
                outcome.error = error.what();
            }
        }
        // Drops the generic figures gathered before the failure; typed figures already written to
        // the snapshot stay.
        if (!outcome.success) outcome.figures.clear();
        // Taken after the handlers, so a failed collector reports the time it spent too.
        outcome.duration_seconds = monotonic_seconds() - start;
        snapshot.collectors.push_back(std::move(outcome));
    }
}

}  // namespace system_info_core::linux_source
