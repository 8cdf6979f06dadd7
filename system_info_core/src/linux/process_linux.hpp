// /proc process-table reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process_platform.hpp"
#include "system_info_core/process.hpp"

namespace system_info_core::linux_source {

// The fields of /proc/PID/stat this reader uses.
struct StatFields {
    std::string comm;
    char state = '?';
    std::uint32_t ppid = 0;
    std::uint64_t num_threads = 0;
    std::uint64_t utime_ticks = 0;
    std::uint64_t stime_ticks = 0;
    std::uint64_t starttime_ticks = 0;  // since boot
};

// Parses the text of /proc/PID/stat. The name may hold spaces, parentheses
// and newlines, so the fields are taken after the last ')'.
std::optional<StatFields> parse_stat(std::string_view text);

// The fields of /proc/PID/statm ("size resident ..." in pages) this reader
// uses. Each is absent when unreadable; resident bytes also when too large
// for 64 bits.
struct StatmFields {
    std::optional<std::uint64_t> size_pages;
    std::optional<std::uint64_t> resident_bytes;
};
StatmFields parse_statm(std::string_view text, std::uint64_t page_bytes);

// read_bytes and write_bytes of /proc/PID/io.
struct IoCounters {
    std::optional<std::uint64_t> read_bytes;
    std::optional<std::uint64_t> write_bytes;
};
IoCounters parse_io(std::string_view text);

// Every process under <root>/proc. A process that ends while it is read is
// left out. Throws CollectionError when /proc cannot be listed in full or a
// process's file fails to read for another reason than its absence.
std::vector<ProcessSample> read_process_samples_at(const std::string& root, const ProcessReadOptions& options,
                                                   std::uint64_t ticks_per_second, std::uint64_t page_bytes);

// One reading of every process's disk counters, from its io file alone. A
// sample's start key is the inode number the /proc listing gives the
// process's directory: the kernel makes the directory anew for a new process
// under a reused id. Where the key differs from `previous`'s for the same id,
// stat decides: a process that started before `previous` began is the one it
// read (its directory was evicted and made anew) and keeps that key; any
// other is a new process. A process whose io file is refused is kept without
// counters; one that ended is left out. `now_ticks`: the boot clock in
// stat's ticks as this reading begins. Faults throw as the scan's do.
struct CounterReading {
    std::vector<ProcessSample> samples;  // by id
    std::uint64_t began_ticks = 0;
};
CounterReading read_disk_counters_at(const std::string& root, const CounterReading* previous, std::uint64_t now_ticks);

// Appends the ids of a /proc/PID/task/TID/children text ("12 345 ");
// false when it is not such a list.
bool parse_children(std::string_view text, std::vector<std::uint32_t>& out);

// What a walk down one subtree may cost before a scan of the whole table is
// the cheaper read, in hundredths of one process's reads in the scan.
struct WalkBudget {
    std::uint64_t per_process = 0;  // charged when it is listed
    std::uint64_t per_thread = 0;   // one thread's children file
    std::uint64_t limit = 0;
};
// The budget on a machine with about `process_count` processes.
WalkBudget walk_budget(std::uint64_t process_count);

// `pid` and its descendants, read by walking down its threads' children
// files with the same reads and rules as the scan, in the scan's order (by
// id); empty when `pid` is no process in the table (`known_process` skips
// that check, for the caller's own id). Nothing when the walk cannot answer
// (a children file missing or refused) or would cost more than `budget`:
// then the scan must.
std::optional<std::vector<ProcessSample>> read_process_subtree_at(const std::string& root, std::uint32_t pid,
                                                                  bool known_process, const ProcessReadOptions& options,
                                                                  std::uint64_t ticks_per_second,
                                                                  std::uint64_t page_bytes, WalkBudget budget);

}  // namespace system_info_core::linux_source
