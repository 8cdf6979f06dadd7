#include "linux/memory_linux.hpp"

#include "posix/file.hpp"
#include "common/text.hpp"

namespace system_info_core::linux_source {

MemoryFigures parse_meminfo(std::string_view text) {
    std::optional<std::uint64_t> total, available, free, swap_total, swap_free;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view key = line.substr(0, colon);
        std::optional<std::uint64_t>* slot = nullptr;
        if (key == "MemTotal")
            slot = &total;
        else if (key == "MemAvailable")
            slot = &available;
        else if (key == "MemFree")
            slot = &free;
        else if (key == "SwapTotal")
            slot = &swap_total;
        else if (key == "SwapFree")
            slot = &swap_free;
        if (slot == nullptr || slot->has_value()) return;
        std::size_t pos = colon + 1;
        auto kib = detail::parse_u64_at(line, pos);
        // Values are in KiB ("kB"); a figure too large for bytes is unreadable.
        if (kib && *kib <= (UINT64_MAX >> 10)) *slot = *kib << 10;
    });

    MemoryFigures figures;
    if (total) {
        figures.total_bytes = *total;
        std::uint64_t left = available ? *available : free.value_or(*total);
        figures.used_bytes = left <= *total ? *total - left : 0;
    }
    if (swap_total && swap_free) {
        figures.swap_total_bytes = *swap_total;
        figures.swap_free_bytes = *swap_free;
    }
    return figures;
}

MemoryFigures read_memory_figures_at(const std::string& root) {
    // Every Linux kernel has the file: without it (/proc mounted with
    // subset=pid) or unreadable, there is no figure to report.
    return parse_meminfo(detail::read_required_file(root, "/proc/meminfo"));
}

}  // namespace system_info_core::linux_source

namespace system_info_core::platform {

MemoryFigures read_memory_figures() { return linux_source::read_memory_figures_at(""); }

}  // namespace system_info_core::platform
