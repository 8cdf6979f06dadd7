/*
 * Passes snapshot requests to the platform reader, filling in the platform's full collector list
 * when the caller gives no options.
 */
#include "system_info_core/metrics.hpp"

#include "metrics_platform.hpp"

namespace system_info_core {

// A field added to MetricsOptions must be added here too, or options differing only in it compare
// equal.
bool MetricsOptions::operator==(const MetricsOptions& other) const {
    return procfs == other.procfs && sysfs == other.sysfs && rootfs == other.rootfs && udev_data == other.udev_data &&
           collectors == other.collectors && textfile_directory == other.textfile_directory &&
           filesystem_mount_points_exclude == other.filesystem_mount_points_exclude &&
           filesystem_fs_types_exclude == other.filesystem_fs_types_exclude && cpu_info == other.cpu_info &&
           process_self == other.process_self;
}

// Paths and exclusions keep their defaults; only the collector list is set.
MetricsOptions MetricsOptions::every_collector() {
    MetricsOptions options;
    options.collectors = platform::every_collector_name();
    return options;
}

MetricsSnapshot MetricsSnapshot::collect() { return platform::read_metrics_snapshot(MetricsOptions::every_collector()); }

MetricsSnapshot MetricsSnapshot::collect(const MetricsOptions& options) {
    return platform::read_metrics_snapshot(options);
}

}  // namespace system_info_core
