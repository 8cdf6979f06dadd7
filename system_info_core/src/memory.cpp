#include "system_info_core/memory.hpp"

#include "memory_platform.hpp"

namespace system_info_core {

namespace {

constexpr unsigned kMibShift = 20;

// Percent in single precision, each step rounded to float, from whole MiB.
float percent_of(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return 0.0f;
    return static_cast<float>(part) / static_cast<float>(whole) * 100.0f;
}

}  // namespace

MemoryInfo MemoryInfo::from_figures(const MemoryFigures& figures) {
    MemoryInfo info;
    info.total = figures.total_bytes >> kMibShift;
    info.used = figures.used_bytes >> kMibShift;
    // More used than total cannot be right; report nothing free rather than a
    // wrapped-around count.
    info.free = info.used <= info.total ? info.total - info.used : 0;
    info.usage = percent_of(info.used, info.total);

    std::uint64_t swap_total = figures.swap_total_bytes >> kMibShift;
    if (swap_total != 0) {
        // Swap in use is taken on bytes, then cut to MiB, so that the total is
        // always used + free in whole MiB.
        std::uint64_t used_bytes = figures.swap_total_bytes - figures.swap_free_bytes;
        if (figures.swap_free_bytes > figures.swap_total_bytes) used_bytes = 0;
        std::uint64_t swap_used = used_bytes >> kMibShift;
        info.swap_total = swap_total;
        info.swap_used = swap_used;
        info.swap_free = swap_total - swap_used;
        info.swap_usage = percent_of(swap_used, swap_total);
    }
    return info;
}

MemoryInfo MemoryInfo::collect() { return from_figures(platform::read_memory_figures()); }

}  // namespace system_info_core
