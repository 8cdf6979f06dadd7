// netstat: the TCP/IP counters of <procfs>/net/netstat, snmp and snmp6 (the node
// exporter's default choice of fields).
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"

namespace system_info_core::linux_source {

// Read with the rest of the network stack, on its threads (NetworkStackReading).
void collect_netstat(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    if (!context.network->finish(NetworkPart::kNetstat, snapshot)) outcome.no_data = true;
}

}  // namespace system_info_core::linux_source
