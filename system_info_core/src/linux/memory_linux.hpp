// /proc/meminfo reader.
#pragma once

#include <string>
#include <string_view>

#include "memory_platform.hpp"
#include "system_info_core/memory.hpp"

namespace system_info_core::linux_source {

// Figures from the text of /proc/meminfo: used = MemTotal - MemAvailable (the
// meaning `free` gives "used"); kernels without MemAvailable use MemFree.
MemoryFigures parse_meminfo(std::string_view text);

// Reads <root>/proc/meminfo; throws CollectionError naming the file when it
// cannot be read.
MemoryFigures read_memory_figures_at(const std::string& root);

}  // namespace system_info_core::linux_source
