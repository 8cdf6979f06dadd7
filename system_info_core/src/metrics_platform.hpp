// The metrics platform hook, called by metrics.cpp. Private to the library.
#pragma once

#include <string>
#include <vector>

#include "system_info_core/metrics.hpp"

namespace system_info_core::platform {

// This platform's snapshot of its counters and gauges (Linux: /proc, /sys,
// statvfs, uname, os-release), read now without waiting.
MetricsSnapshot read_metrics_snapshot(const MetricsOptions& options);

// The names of every collector this platform has, for a read of them all.
std::vector<std::string> every_collector_name();

}  // namespace system_info_core::platform
