// The metrics platform hook, called by metrics.cpp. Private to the library.
#pragma once

#include "system_info_core/metrics.hpp"

namespace system_info_core::platform {

// This platform's snapshot of its counters and gauges (Linux: /proc, /sys,
// statvfs, uname, os-release), read now without waiting.
MetricsSnapshot read_metrics_snapshot(std::uint32_t extras);

}  // namespace system_info_core::platform
