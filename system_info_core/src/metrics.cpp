#include "system_info_core/metrics.hpp"

#include "metrics_platform.hpp"

namespace system_info_core {

MetricsSnapshot MetricsSnapshot::collect() { return platform::read_metrics_snapshot(); }

}  // namespace system_info_core
