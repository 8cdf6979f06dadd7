#include "system_info_core/disk.hpp"

#include <cmath>

#include "common/rounding.hpp"
#include "common/text.hpp"
#include "disk_platform.hpp"

namespace system_info_core {

namespace {

constexpr unsigned kGibShift = 30;

}  // namespace

DiskTraffic disk_traffic(const std::vector<ProcessEntry>& table) {
    // Single-precision sums of KiB, in table order.
    constexpr float kPerKib = 1.0f / 1024.0f;
    float read_kib = 0.0f;
    float written_kib = 0.0f;
    for (const ProcessEntry& entry : table) {
        read_kib += static_cast<float>(entry.read_bytes_delta) * kPerKib;
        written_kib += static_cast<float>(entry.written_bytes_delta) * kPerKib;
    }
    return {std::round(read_kib), std::round(written_kib)};
}

DiskInfo DiskInfo::from_figures(const std::vector<VolumeFigures>& volumes, const DiskTraffic& traffic) {
    DiskInfo info;
    info.read_speed = traffic.read_kib;
    info.write_speed = traffic.written_kib;
    info.disks.reserve(volumes.size());
    for (const VolumeFigures& volume : volumes) {
        DiskDetail disk;
        // Each figure is cut to whole GiB on its own before any difference.
        disk.total_space = volume.total_bytes >> kGibShift;
        disk.free_space = volume.available_bytes >> kGibShift;
        // More available than capacity cannot be right; report the volume as
        // all free instead of a wrapped-around used figure.
        if (disk.free_space > disk.total_space) disk.free_space = disk.total_space;
        disk.used_space = disk.total_space - disk.free_space;
        if (disk.total_space != 0) {
            double percent = static_cast<double>(disk.used_space) / static_cast<double>(disk.total_space) * 100.0;
            disk.usage = static_cast<float>(detail::round_half_away(percent));
        }
        disk.name = detail::utf8_lossy(volume.name);
        disk.mount = detail::utf8_lossy(volume.mount);
        while (!disk.mount.empty() && disk.mount.back() == '\\') disk.mount.pop_back();

        info.total_space += disk.total_space;
        info.total_used_space += disk.used_space;
        info.total_free_space += disk.free_space;
        info.disks.push_back(std::move(disk));
    }
    if (info.total_space != 0) {
        info.total_usage = static_cast<double>(info.total_used_space) / static_cast<double>(info.total_space) * 100.0;
    }
    return info;
}

DiskInfo DiskInfo::collect() {
    ProcessTable table;
    table.refresh_disk_counters_twice();
    DiskTraffic traffic = disk_traffic(table.entries());
    return from_figures(platform::read_volume_figures(), traffic);
}

}  // namespace system_info_core
