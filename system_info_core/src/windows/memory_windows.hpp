// The Windows memory reader: physical memory from GlobalMemoryStatusEx, swap
// as the page files the kernel lists.
#pragma once

#include "windows/win_common.hpp"

#include <cstddef>
#include <cstdint>

#include "system_info_core/memory.hpp"

namespace system_info_core::windows_source {

// Physical memory: total and total - available.
MemoryFigures memory_from_status(const MEMORYSTATUSEX& status);

// Adds the page files of a SystemPageFileInformation answer of `length`
// bytes (a chain of SYSTEM_PAGEFILE_INFORMATION by NextEntryOffset, sizes
// in pages of `page_bytes`) as swap. No page file (an empty answer) is no
// swap; a chain that runs outside the answer throws.
void add_page_files(MemoryFigures& figures, const unsigned char* buffer, std::size_t length,
                    std::uint64_t page_bytes);

// Swap where the system lists no page files (Wine): the commit limit beyond
// physical memory, and what of it is not committed beyond what physical
// memory has free.
void add_commit_swap(MemoryFigures& figures, const MEMORYSTATUSEX& status);

}  // namespace system_info_core::windows_source
