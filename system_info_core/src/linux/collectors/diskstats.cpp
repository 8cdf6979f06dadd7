// diskstats: the counters of <procfs>/diskstats with what udev's database
// (<udev.data>/b<major>:<minor>) records of each device; the choice of
// devices is the exposition's (diskstats.deviceExclude).
#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

void collect_diskstats(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    snapshot.block_devices = parse_diskstats(detail::read_required_file("", context.proc("diskstats").c_str()));
    std::string udev = context.udev("");
    for (BlockDeviceCounters& device : snapshot.block_devices) read_udev_properties(udev, device);
}

}  // namespace system_info_core::linux_source
