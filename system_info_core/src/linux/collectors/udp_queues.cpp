// udp_queues: the bytes queued on UDP sockets, <procfs>/net/udp and udp6; no
// data without either.
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"

namespace system_info_core::linux_source {

// Read with the rest of the network stack, on its threads (NetworkStackReading).
void collect_udp_queues(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    if (!context.network->finish(NetworkPart::kUdpQueues, snapshot)) outcome.no_data = true;
}

}  // namespace system_info_core::linux_source
