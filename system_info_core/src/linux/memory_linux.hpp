// /proc/meminfo reader: the one parser of the file, for the memory record, the
// process table's total and the metrics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "memory_platform.hpp"
#include "system_info_core/memory.hpp"

namespace system_info_core::linux_source {

// One "Key: value [kB]" line: its key, its number, and whether it carried the
// "kB" unit.
using MeminfoFieldSink = std::function<void(std::string_view key, std::uint64_t value, bool kib)>;

// Calls `field(key, value, kib)` for each line of a /proc/meminfo text of
// that form whose key `wanted(key)` accepts, in file order; other lines (no
// key, no number, another unit) are passed over. A template, so that the
// memory record's pass inlines it and reads no number it does not need.
template <class Wanted, class Field>
void for_each_meminfo_field(std::string_view text, Wanted&& wanted, Field&& field) {
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return;
        std::string_view key = line.substr(0, colon);
        if (!wanted(key)) return;
        std::size_t pos = colon + 1;
        auto value = detail::parse_u64_at(line, pos);
        if (!value) return;
        std::string_view unit = detail::trim(line.substr(pos));
        if (!unit.empty() && unit != "kB") return;
        field(key, *value, unit == "kB");
    });
}

// Figures from the text of /proc/meminfo, the first of each key counting:
// used = MemTotal - MemAvailable (the meaning `free` gives "used"); kernels
// without MemAvailable use MemFree. Every kernel writes MemTotal, MemFree,
// SwapTotal and SwapFree: a text without one of them in kB (an empty or cut
// file, as a broken FUSE /proc serves it) throws CollectionError "Failed to
// read /proc/meminfo: no MemTotal line". `each_field`, when given, is called
// for every field as for_each_meminfo_field does, in the same pass.
MemoryFigures parse_meminfo(std::string_view text, const MeminfoFieldSink& each_field = {});

// Reads <root>/proc/meminfo; throws CollectionError naming the file when it
// cannot be read or lacks a figure.
MemoryFigures read_memory_figures_at(const std::string& root);

// The physical memory that process shares are taken of: MemTotal of
// <root>/proc/meminfo, the figure getMemoryInfo reports. Where that file is
// the kernel's own (on procfs), absent (/proc mounted with subset=pid) or
// holds no MemTotal, the kernel's figure from sysinfo(2), which MemTotal is;
// a file of another file system (lxcfs in a container) is read. A fault
// reading the file throws CollectionError.
std::uint64_t read_total_memory_bytes_at(const std::string& root);

}  // namespace system_info_core::linux_source
