// diskstats: the counters of <procfs>/diskstats with what udev's database
// (<udev.data>/b<major>:<minor>) records of each device; the choice of
// devices is the exposition's (diskstats.deviceExclude).
#include <cstdlib>

#include "linux/collectors/collectors.hpp"
#include "linux/metrics_linux.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

std::string property(const std::vector<std::pair<std::string, std::string>>& properties, const char* key) {
    for (const auto& [name, value] : properties) {
        if (name == key) return value;
    }
    return {};
}

// What udev knows beyond node_disk_info, as the node exporter reports it:
// the file system on the device, the device mapper's names, and ATA
// features of an ATA disk.
void udev_figures(const BlockDeviceCounters& device, const std::vector<std::pair<std::string, std::string>>& p,
                  CollectorOutcome& outcome) {
    const std::string& name = device.name;
    if (std::string type = property(p, "ID_FS_TYPE"); !type.empty()) {
        outcome.figures.push_back({"filesystem_info",
                                   {{"device", name}, {"type", type}, {"usage", property(p, "ID_FS_USAGE")},
                                    {"uuid", property(p, "ID_FS_UUID")}, {"version", property(p, "ID_FS_VERSION")}},
                                   1});
    }
    if (std::string dm = property(p, "DM_NAME"); !dm.empty()) {
        outcome.figures.push_back({"device_mapper_info",
                                   {{"device", name}, {"lv_layer", property(p, "DM_LV_LAYER")},
                                    {"lv_name", property(p, "DM_LV_NAME")}, {"name", dm},
                                    {"uuid", property(p, "DM_UUID")}, {"vg_name", property(p, "DM_VG_NAME")}},
                                   1});
    }
    if (property(p, "ID_ATA").empty()) return;
    for (const char* key : {"ID_ATA_ROTATION_RATE_RPM", "ID_ATA_WRITE_CACHE", "ID_ATA_WRITE_CACHE_ENABLED"}) {
        for (const auto& [k, value] : p) {
            if (k != key) continue;
            // A value that is no number is left out, as the exporter leaves it.
            char* end = nullptr;
            double number = std::strtod(value.c_str(), &end);
            if (!value.empty() && end != nullptr && *end == '\0') outcome.figures.push_back({key, {{"device", name}}, number});
        }
    }
}

}  // namespace

void collect_diskstats(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome& outcome) {
    snapshot.block_devices = parse_diskstats(detail::read_required_file("", context.proc("diskstats").c_str()));
    std::string udev = context.udev("");
    for (BlockDeviceCounters& device : snapshot.block_devices) {
        udev_figures(device, read_udev_properties(udev, device), outcome);
    }
}

}  // namespace system_info_core::linux_source
