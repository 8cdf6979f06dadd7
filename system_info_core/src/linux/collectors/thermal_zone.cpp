// thermal_zone: each zone's temperature, <sysfs>/class/thermal/thermal_zoneN.
#include "linux/collectors/collectors.hpp"
#include "linux/cpu_linux.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/directory.hpp"

namespace system_info_core::linux_source {

void collect_thermal_zone(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    std::string base = context.sys("class/thermal") + "/";
    for (const auto& zone : detail::numbered_entries_or_absent(base, base, "thermal_zone")) {
        std::string dir = base + zone.name + "/";
        auto celsius = read_celsius("", dir + "temp");
        // A zone without a reading (asleep, or no temp file) is left out.
        if (!celsius) continue;
        snapshot.thermal_zones.push_back(
            {std::to_string(zone.number), read_sensor_text("", dir + "type").value_or(""), *celsius});
    }
}

}  // namespace system_info_core::linux_source
