// softnet: each processor's packet processing, <procfs>/net/softnet_stat.
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"

namespace system_info_core::linux_source {

// Read with the rest of the network stack, on its threads (NetworkStackReading).
void collect_softnet(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    if (!context.network->finish(NetworkPart::kSoftnet, snapshot)) outcome.no_data = true;
}

}  // namespace system_info_core::linux_source
