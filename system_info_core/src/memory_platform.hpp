// The memory platform hook: what the platform reader supplies to the rules
// in memory.cpp (and the total that process records are measured against).
// Private to the library.
#pragma once

#include "system_info_core/memory.hpp"

namespace system_info_core::platform {

// This platform's reader (Linux: /proc/meminfo).
MemoryFigures read_memory_figures();

}  // namespace system_info_core::platform
