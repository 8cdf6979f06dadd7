// Physical memory and swap, in whole MiB.
#pragma once

#include <cstdint>
#include <optional>

namespace system_info_core {

// What the platform reader supplies, in bytes. A figure it cannot read is 0
// (total and free swap together).
struct MemoryFigures {
    std::uint64_t total_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t swap_total_bytes = 0;
    std::uint64_t swap_free_bytes = 0;
};

struct MemoryInfo {
    std::uint64_t total = 0;  // MiB
    std::uint64_t used = 0;   // MiB
    std::uint64_t free = 0;   // MiB, total - used
    float usage = 0.0f;       // percent of total
    // Either all four swap fields are present or none is.
    std::optional<std::uint64_t> swap_total;  // MiB
    std::optional<std::uint64_t> swap_used;   // MiB
    std::optional<std::uint64_t> swap_free;   // MiB
    std::optional<float> swap_usage;          // percent of swap_total

    // Samples this machine.
    static MemoryInfo collect();
    // The record rule: whole MiB first, then differences and percentages.
    static MemoryInfo from_figures(const MemoryFigures& figures);
};

}  // namespace system_info_core
