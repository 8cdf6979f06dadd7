// The process-table platform hooks, called by the rules in process.cpp.
// Private to the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system_info_core/process.hpp"

namespace system_info_core::platform {

// This platform's process-table reader (Linux: /proc under `root`).
std::vector<ProcessSample> read_process_samples(const std::string& root, const ProcessReadOptions& options);

// Two readings of every process's disk counters alone, one right after the
// other (DiskInfo's traffic is their difference): each sample's start key
// tells a process from a new one under the same id between the two.
std::pair<std::vector<ProcessSample>, std::vector<ProcessSample>> read_disk_counter_pair(const std::string& root);

// `pid` and its descendants, or nothing when only a read of the whole table
// can give them (see ProcessTable::refresh_subtree).
std::optional<std::vector<ProcessSample>> read_process_subtree(const std::string& root, std::uint32_t pid,
                                                               bool known_process, const ProcessReadOptions& options);

// The calling process's id in the process table the reader sees (Linux: the
// target of <root>/proc/self); nothing when that cannot be read.
std::optional<std::uint32_t> calling_process_id(const std::string& root);
// The calling process's own id as the system gives it to the process
// (getpid, GetCurrentProcessId).
std::uint32_t own_process_id();

}  // namespace system_info_core::platform
