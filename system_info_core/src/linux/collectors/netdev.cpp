// netdev: each interface's counters. With the machine's own procfs they come
// from the rtnetlink dump of the caller's namespace (whose /proc/net/dev
// columns the kernel derives from the same statistics); with another procfs
// root, from <procfs>/net/dev, as the node exporter reads it there.
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

constexpr std::size_t kRxNohandler = 23;  // rtnl_link_stats64.rx_nohandler

}  // namespace

void collect_netdev(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    if (!context.default_procfs()) {
        snapshot.interfaces = parse_net_dev(detail::read_required_file("", context.proc("net/dev").c_str()));
        return;
    }
    MetricsSnapshot links;
    context.network->finish(NetworkPart::kLinks, links);
    for (const LinkFigures& link : links.links) {
        if (link.stats64.empty()) continue;
        snapshot.interfaces.push_back(net_dev_counters(link));
        if (link.stats64.size() > kRxNohandler) {
            outcome.figures.push_back({"receive_nohandler", {{"device", link.name}},
                                       static_cast<double>(link.stats64[kRxNohandler])});
        }
    }
}

}  // namespace system_info_core::linux_source
