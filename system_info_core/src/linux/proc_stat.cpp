#include "linux/proc_stat.hpp"

#include <climits>

#include "posix/file.hpp"
#include "common/text.hpp"

namespace system_info_core::linux_source {

ProcStatFigures parse_proc_stat(std::string_view text) {
    ProcStatFigures figures;
    detail::for_each_line(text, [&](std::string_view line) {
        std::size_t end = line.find_first_of(" \t");
        if (end == std::string_view::npos) end = line.size();
        std::string_view key = line.substr(0, end);
        std::size_t pos = end;
        if (key.size() > 3 && detail::starts_with(key, "cpu")) {
            // The "cpu" row is the sum of all and is not kept.
            std::string_view id = key.substr(3);
            if (!detail::parse_u64_exact(id)) return;
            CpuTickRow row;
            row.cpu = std::string(id);
            for (auto& tick : row.ticks) {
                tick = detail::parse_u64_at(line, pos);
                if (!tick) break;
            }
            if (row.ticks[0]) figures.cpus.push_back(std::move(row));
            return;
        }
        std::optional<std::uint64_t>* figure = key == "intr"            ? &figures.interrupts
                                               : key == "ctxt"          ? &figures.context_switches
                                               : key == "btime"         ? &figures.boot_time_seconds
                                               : key == "processes"     ? &figures.forks
                                               : key == "procs_running" ? &figures.procs_running
                                               : key == "procs_blocked" ? &figures.procs_blocked
                                                                        : nullptr;
        if (figure) *figure = detail::parse_u64_at(line, pos);
    });
    return figures;
}

ProcStatFigures read_proc_stat_at(const std::string& root) {
    return parse_proc_stat(detail::read_required_file(root, "/proc/stat"));
}

std::optional<std::int64_t> boot_time_seconds(const ProcStatFigures& stat) {
    if (!stat.boot_time_seconds) return std::nullopt;
    std::uint64_t seconds = *stat.boot_time_seconds;
    return seconds <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(seconds)
                                                            : -static_cast<std::int64_t>(~seconds) - 1;
}

}  // namespace system_info_core::linux_source
