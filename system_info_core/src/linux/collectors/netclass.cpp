// netclass: each interface's class attributes. With the machine's own sysfs
// they come from rtnetlink and ethtool of the caller's namespace (a /sys
// mounted elsewhere would show the mounter's interfaces); with another sysfs
// root, from <sysfs>/class/net, as the node exporter reads it there.
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"

namespace system_info_core::linux_source {

void collect_netclass(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    if (context.default_sysfs()) {
        context.network->finish(NetworkPart::kLinks, snapshot);
        return;
    }
    auto links = read_sysfs_link_figures(context.sys("class/net"));
    if (!links) {
        outcome.no_data = true;
        return;
    }
    snapshot.links = std::move(*links);
}

}  // namespace system_info_core::linux_source
