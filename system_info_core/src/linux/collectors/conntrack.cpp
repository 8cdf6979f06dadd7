// conntrack: the connection tracking table's size, limit and statistics
// (<procfs>/sys/net/netfilter, net/stat/nf_conntrack); no data without the
// module.
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"

namespace system_info_core::linux_source {

// Read with the rest of the network stack, on its threads (NetworkStackReading).
void collect_conntrack(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    if (!context.network->finish(NetworkPart::kConntrack, snapshot)) outcome.no_data = true;
}

}  // namespace system_info_core::linux_source
