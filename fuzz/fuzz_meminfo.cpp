// /proc/meminfo text: every field the one parser passes on, and the memory
// figures, or the error of a text without a line every kernel writes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "linux/memory_linux.hpp"
#include "system_info_core/collection_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t fields = 0;
    system_info_core::MemoryFigures figures;
    try {
        figures = system_info_core::linux_source::parse_meminfo(text, [&](std::string_view key, std::uint64_t, bool) {
            if (key.empty() || key.find(':') != std::string_view::npos) __builtin_trap();
            ++fields;
        });
    } catch (const system_info_core::CollectionError&) {
        // Nothing may be made up: a text that lacks a figure has fewer than
        // the four lines it needs.
        return 0;
    }
    if (fields < 4) __builtin_trap();
    auto info = system_info_core::MemoryInfo::from_figures(figures);
    if (info.free > info.total) __builtin_trap();
    if (info.swap_total && *info.swap_used + *info.swap_free != *info.swap_total) __builtin_trap();
    return 0;
}
