// The memory platform hook: what the platform reader supplies to the rules
// in memory.cpp (and the total that process records are measured against).
// Private to the library.
#pragma once

#include "system_info_core/memory.hpp"

namespace system_info_core::platform {

// This platform's reader (Linux: /proc/meminfo).
MemoryFigures read_memory_figures();

// The physical memory in bytes that process shares are taken of, from
// wherever this platform has it.
std::uint64_t read_total_memory_bytes();

}  // namespace system_info_core::platform
