// The one reader of /proc/stat. Each caller reads the file once per sample
// and takes its own figures from the parsed record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system_info_core/proc_stat.hpp"

namespace system_info_core::linux_source {

// Every figure of a /proc/stat text (proc(5)). A "cpuN" row is kept when it
// has at least its first number; its ticks stop at the first field that is
// missing or does not parse. A counter line that repeats takes the last one,
// and a malformed one leaves the figure absent: never a figure the text did
// not give.
ProcStatFigures parse_proc_stat(std::string_view text);

// <root>/proc/stat, read once and parsed. Every Linux kernel has it: a file
// that cannot be read throws CollectionError naming it.
ProcStatFigures read_proc_stat_at(const std::string& root);

// btime as the signed seconds the kernel holds: it prints a signed time as
// unsigned, so inside a time namespace whose boot clock runs ahead of the
// time since 1970, a boot before 1970 shows as a number above INT64_MAX.
std::optional<std::int64_t> boot_time_seconds(const ProcStatFigures& stat);

// <root>/proc/stat as the processor readers need it: a file without one
// "cpuN" row of at least four numbers (up to idle) throws CollectionError,
// as does one that cannot be read.
ProcStatFigures read_processor_stat_at(const std::string& root);

// One reading of the two clocks: CLOCK_REALTIME and CLOCK_BOOTTIME, the
// latter on each side of the former, in nanoseconds.
struct BootClockReading {
    std::int64_t boottime_before_ns = 0;
    std::int64_t realtime_ns = 0;
    std::int64_t boottime_after_ns = 0;
};

// The whole seconds of btime from readings of the clocks, as the kernel
// computes btime: real time less boot time (which a time namespace shifts),
// rounded down. The amount lies between the two differences a reading gives:
// the first reading whose two differences fall in one second gives it; when
// none does, the midpoint of the first decides. Nothing without a reading.
std::optional<std::int64_t> boot_time_from_clocks(const BootClockReading* readings, std::size_t count);

// The boot time from this machine's clocks; nothing when they cannot be read.
std::optional<std::int64_t> clock_boot_time_seconds();

// The boot time in whole seconds since the epoch: btime of <root>/proc/stat,
// else, where the file is absent (/proc mounted with subset=pid) or holds no
// btime (a FUSE /proc cut short), the clocks. A fault reading the file throws
// CollectionError naming it.
std::int64_t read_boot_time_at(const std::string& root);

// The boot time of the machine this process runs on: the clocks, which give
// btime's own figure (the kernel prints the same difference, in the reader's
// time namespace) without generating /proc/stat; the file only where the
// clocks cannot be read.
std::int64_t machine_boot_time_seconds();

}  // namespace system_info_core::linux_source
