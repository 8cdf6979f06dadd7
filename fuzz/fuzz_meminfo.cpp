// /proc/meminfo text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "linux/memory_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto figures = system_info_core::linux_source::parse_meminfo(text);
    auto info = system_info_core::MemoryInfo::from_figures(figures);
    if (info.free > info.total) __builtin_trap();
    if (info.swap_total && *info.swap_used + *info.swap_free != *info.swap_total) __builtin_trap();
    return 0;
}
