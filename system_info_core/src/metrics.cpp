#include "system_info_core/metrics.hpp"

#include "metrics_platform.hpp"

namespace system_info_core {

MetricsSnapshot MetricsSnapshot::collect(std::uint32_t extras) { return platform::read_metrics_snapshot(extras); }

}  // namespace system_info_core
