// The kernel's system-wide counters of /proc/stat, as one record: the
// processor, host, process and metrics readers all take their figures from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace system_info_core {

// One "cpuN" row of /proc/stat, in clock ticks (USER_HZ).
struct CpuTickRow {
    std::string cpu;  // the N of cpuN
    // user nice system idle iowait irq softirq steal guest guest_nice; a
    // field the kernel does not write stays absent.
    std::optional<std::uint64_t> ticks[10];
};

struct ProcStatFigures {
    std::vector<CpuTickRow> cpus;
    std::optional<std::uint64_t> interrupts;         // intr, first number
    std::optional<std::uint64_t> context_switches;   // ctxt
    std::optional<std::uint64_t> boot_time_seconds;  // btime, as printed (unsigned)
    std::optional<std::uint64_t> forks;              // processes
    std::optional<std::uint64_t> procs_running;
    std::optional<std::uint64_t> procs_blocked;
};

}  // namespace system_info_core
