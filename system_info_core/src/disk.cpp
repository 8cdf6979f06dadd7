#include "system_info_core/disk.hpp"

#include <cmath>
#include <cstdint>

#include "common/rounding.hpp"
#include "common/text.hpp"
#include "disk_platform.hpp"

namespace system_info_core {

namespace {

constexpr unsigned kGibShift = 30;

}  // namespace

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return UINT64_MAX;
    return product;
}

std::uint64_t whole_gib(std::uint64_t count, std::uint64_t unit) {
    // (count * unit) >> 30 without a 128-bit type: the high and low halves of
    // the product, each shifted.
    const std::uint64_t lo_mask = 0xFFFFFFFFu;
    std::uint64_t a_lo = count & lo_mask, a_hi = count >> 32;
    std::uint64_t b_lo = unit & lo_mask, b_hi = unit >> 32;
    std::uint64_t lo_lo = a_lo * b_lo;
    std::uint64_t hi_lo = a_hi * b_lo;
    std::uint64_t lo_hi = a_lo * b_hi;
    std::uint64_t hi_hi = a_hi * b_hi;
    std::uint64_t middle = (lo_lo >> 32) + (hi_lo & lo_mask) + (lo_hi & lo_mask);
    std::uint64_t low = (middle << 32) | (lo_lo & lo_mask);
    std::uint64_t high = hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (middle >> 32);
    // The product is high * 2^64 + low; shifted by 30 it fits 64 bits while
    // high < 2^30.
    if (high >> kGibShift != 0) return UINT64_MAX;
    return (high << (64 - kGibShift)) | (low >> kGibShift);
}

namespace {

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return UINT64_MAX;
    return sum;
}

// A volume's figure in whole GiB: from the block counts where the system gave
// them, else from bytes.
std::uint64_t gib_of(const VolumeFigures& volume, std::uint64_t blocks, std::uint64_t bytes) {
    return volume.block_size != 0 ? whole_gib(blocks, volume.block_size) : bytes >> kGibShift;
}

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
        disk.total_space = gib_of(volume, volume.blocks, volume.total_bytes);
        disk.free_space = gib_of(volume, volume.blocks_available, volume.available_bytes);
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

        info.total_space = saturating_sum(info.total_space, disk.total_space);
        info.total_used_space = saturating_sum(info.total_used_space, disk.used_space);
        info.total_free_space = saturating_sum(info.total_free_space, disk.free_space);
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
