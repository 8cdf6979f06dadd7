// The options of a metrics read as JavaScript hands them over: one array of
// strings, [procfs, sysfs, rootfs, udevData, textfileDirectory,
// mountPointsExclude, fsTypesExclude, ...collectors], built by lib/metrics.js.
// No argument (or undefined) is the machine's own roots and every collector.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "frame.hpp"
#include "system_info_core/metrics.hpp"

namespace system_info_node::metrics {

Result<system_info_core::MetricsOptions> read_options_argument(napi_env env, napi_callback_info info);

// A process-wide number for an option set, equal for equal sets, so that
// concurrent reads with the same options can share one read. At most a few
// hundred distinct sets are kept; past that a failure.
Result<std::uint32_t> intern_options(system_info_core::MetricsOptions&& options);
system_info_core::MetricsOptions interned_options(std::uint32_t id);

}  // namespace system_info_node::metrics
