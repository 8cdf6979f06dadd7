// thermal_zone: each zone's temperature, <sysfs>/class/thermal/thermal_zoneN,
// and each cooling device's throttle state, cooling_deviceN.
#include "common/sysfs_number.hpp"
#include "linux/collectors/collectors.hpp"
#include "linux/cpu_linux.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

void collect_thermal_zone(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    std::string base = context.sys("class/thermal") + "/";
    for (const auto& zone : detail::numbered_entries_or_absent(base, base, "thermal_zone")) {
        std::string dir = base + zone.name + "/";
        auto celsius = read_celsius("", dir + "temp");
        // A zone without a reading (asleep, or no temp file) is left out.
        if (!celsius) continue;
        snapshot.thermal_zones.push_back(
            {std::to_string(zone.number), read_sensor_text("", dir + "type").value_or(""), *celsius});
    }
    for (const auto& device : detail::numbered_entries_or_absent(base, base, "cooling_device")) {
        std::string dir = base + device.name + "/";
        auto state = [&](const char* name) -> std::optional<std::int64_t> {
            std::string text;
            if (detail::read_file_status(dir + name, text, detail::kMaxAttributeBytes) != 0) return std::nullopt;
            return detail::parse_sysfs_i64(text);
        };
        auto type = read_sensor_text("", dir + "type");
        auto current = state("cur_state");
        auto maximum = state("max_state");
        // A device that does not say all three is left out.
        if (!type || !current || !maximum) continue;
        std::vector<std::pair<std::string, std::string>> labels{{"name", std::to_string(device.number)}, {"type", *type}};
        outcome.figures.push_back({"cooling_cur_state", labels, static_cast<double>(*current)});
        outcome.figures.push_back({"cooling_max_state", std::move(labels), static_cast<double>(*maximum)});
    }
}

}  // namespace system_info_core::linux_source
