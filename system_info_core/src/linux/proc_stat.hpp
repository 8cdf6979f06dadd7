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

}  // namespace system_info_core::linux_source
