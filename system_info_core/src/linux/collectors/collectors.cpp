#include "linux/collectors/collectors.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <optional>

#include "common/text.hpp"
#include "linux/metrics_linux.hpp"
#include "linux/proc_stat.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

double monotonic_seconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

std::string CollectorContext::join(const std::string& base, std::string_view path) {
    std::string out = base;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return out;
    if (out != "/") out += '/';
    out += path;
    return out;
}

int read_sysfs_text(const std::string& path, std::string& out) {
    out.clear();
    std::string text;
    int status = detail::read_file_status(path, text, detail::kMaxAttributeBytes);
    if (status != 0) return status;
    if (text.size() > 128) text.resize(128);
    out = std::string(detail::trim(text));
    return 0;
}

const ProcStatFigures& CollectorContext::proc_stat() const {
    // A failed read is tried again by the next collector, which then fails
    // with its own message.
    if (!proc_stat_figures) proc_stat_figures = parse_proc_stat(detail::read_required_file("", proc("stat").c_str()));
    return *proc_stat_figures;
}

const std::vector<CollectorEntry>& collector_table() {
    // Never destroyed: a reader thread of a scrape may still use it at exit.
    static const auto* table = new std::vector<CollectorEntry>{
        {"arp", collect_arp},
        {"bcache", collect_bcache},
        {"btrfs", collect_btrfs},
        {"conntrack", collect_conntrack},
        {"cpu", collect_cpu},
        {"diskstats", collect_diskstats},
        {"entropy", collect_entropy},
        {"fibrechannel", collect_fibrechannel},
        {"filefd", collect_filefd},
        {"filesystem", collect_filesystem},
        {"loadavg", collect_loadavg},
        {"mdadm", collect_mdadm},
        {"meminfo", collect_meminfo},
        {"netclass", collect_netclass},
        {"netdev", collect_netdev},
        {"netstat", collect_netstat},
        {"nvme", collect_nvme},
        {"os", collect_os},
        {"pressure", collect_pressure},
        {"selinux", collect_selinux},
        {"sockstat", collect_sockstat},
        {"softnet", collect_softnet},
        {"stat", collect_stat},
        {"tapestats", collect_tapestats},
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
    std::array<bool, kNetworkParts> wanted{};
    auto asked = [&](const char* name) {
        const auto& names = context.options.collectors;
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    auto want = [&](NetworkPart part) { wanted[static_cast<std::size_t>(part)] = true; };
    if ((asked("netdev") && context.default_procfs()) || (asked("netclass") && context.default_sysfs())) {
        want(NetworkPart::kLinks);
    }
    if (asked("netstat")) want(NetworkPart::kNetstat);
    if (asked("sockstat")) want(NetworkPart::kSockstat);
    if (asked("softnet")) want(NetworkPart::kSoftnet);
    if (asked("arp")) want(NetworkPart::kArp);
    if (asked("udp_queues")) want(NetworkPart::kUdpQueues);
    if (asked("conntrack")) want(NetworkPart::kConntrack);
    return wanted;
}

}  // namespace

void run_collectors(const MetricsOptions& options, MetricsSnapshot& snapshot) {
    CollectorContext context{options};
    std::array<bool, kNetworkParts> parts = network_parts(context);
    std::optional<NetworkStackReading> network;
    if (std::find(parts.begin(), parts.end(), true) != parts.end()) {
        network.emplace(options.procfs, context.sys("class/net"), parts);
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
                entry->read(context, snapshot, outcome);
            } catch (const std::bad_alloc&) {
                outcome.success = false;
                outcome.error = "out of memory";
            } catch (const std::exception& error) {
                outcome.success = false;
                outcome.error = error.what();
            }
        }
        if (!outcome.success) outcome.figures.clear();
        outcome.duration_seconds = monotonic_seconds() - start;
        snapshot.collectors.push_back(std::move(outcome));
    }
}

}  // namespace system_info_core::linux_source
