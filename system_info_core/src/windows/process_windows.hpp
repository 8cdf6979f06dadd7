// The Windows process reader: one SystemProcessInformation answer gives every
// process's parent, image name, working set, times, start time and transfer
// counts, so the whole table is one consistent reading.
#pragma once

#include "windows/win_common.hpp"

#include <cstddef>
#include <vector>

#include "system_info_core/process.hpp"

namespace system_info_core::windows_source {

// The processes of a SystemProcessInformation answer of `length` bytes (a
// chain of SYSTEM_PROCESS_INFORMATION by NextEntryOffset, image names
// pointing into the answer). A parent created after its child is another
// process that reused the id: the child has no parent. A chain running
// outside the answer throws.
std::vector<ProcessSample> process_samples_from_information(const unsigned char* buffer, std::size_t length,
                                                            const ProcessReadOptions& options);

}  // namespace system_info_core::windows_source
