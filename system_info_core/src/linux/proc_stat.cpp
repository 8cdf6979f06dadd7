#include "linux/proc_stat.hpp"

#include <time.h>

#include <cerrno>
#include <climits>

#include "posix/file.hpp"
#include "common/text.hpp"
#include "system_info_core/collection_error.hpp"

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

ProcStatFigures read_processor_stat_at(const std::string& root) {
    ProcStatFigures stat = read_proc_stat_at(root);
    for (const CpuTickRow& row : stat.cpus) {
        if (row.ticks[3]) return stat;
    }
    // Every kernel writes a row per processor: a file without one (a FUSE
    // /proc served empty) has lost them, and would pass for an idle machine.
    throw CollectionError("Failed to read /proc/stat: no cpuN line");
}

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// Whole seconds of a nanosecond count, rounded down (as a timespec holds a
// negative time).
std::int64_t floor_seconds(std::int64_t ns) {
    std::int64_t seconds = ns / kNanosecondsPerSecond;
    return ns % kNanosecondsPerSecond < 0 ? seconds - 1 : seconds;
}

bool read_clock_ns(clockid_t clock, std::int64_t& ns) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return false;
    ns = static_cast<std::int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
    return true;
}

}  // namespace

std::optional<std::int64_t> boot_time_from_clocks(const BootClockReading* readings, std::size_t count) {
    std::optional<std::int64_t> midpoint;
    for (std::size_t i = 0; i < count; ++i) {
        const BootClockReading& r = readings[i];
        // Boot time grew between the two reads of it, so the real time read
        // between them less the boot time of its own instant lies in
        // [real - boot after, real - boot before].
        std::int64_t low = r.realtime_ns - r.boottime_after_ns;
        std::int64_t high = r.realtime_ns - r.boottime_before_ns;
        if (floor_seconds(low) == floor_seconds(high)) return floor_seconds(low);
        if (!midpoint) midpoint = floor_seconds(low + (high - low) / 2);
    }
    return midpoint;
}

std::optional<std::int64_t> clock_boot_time_seconds() {
    // The clocks differ by an amount that only a step of the real clock or a
    // suspend moves; each reading brackets it within the nanoseconds its
    // reads take. Only an amount that close to a whole second leaves a
    // bracket across two seconds, and a later, tighter reading may settle it.
    BootClockReading readings[3];
    for (BootClockReading& r : readings) {
        if (!read_clock_ns(CLOCK_BOOTTIME, r.boottime_before_ns) || !read_clock_ns(CLOCK_REALTIME, r.realtime_ns) ||
            !read_clock_ns(CLOCK_BOOTTIME, r.boottime_after_ns)) {
            return std::nullopt;
        }
    }
    return boot_time_from_clocks(readings, 3);
}

std::int64_t read_boot_time_at(const std::string& root) {
    std::string text;
    if (detail::read_optional_file(root, "/proc/stat", text)) {
        std::optional<std::int64_t> btime = boot_time_seconds(parse_proc_stat(text));
        if (btime) return *btime;
    }
    std::optional<std::int64_t> clocks = clock_boot_time_seconds();
    if (!clocks) detail::throw_read_failure("the boot time", errno);
    return *clocks;
}

std::int64_t machine_boot_time_seconds() {
    // /proc/stat costs a row per processor to generate, for one line of it.
    if (std::optional<std::int64_t> clocks = clock_boot_time_seconds()) return *clocks;
    return read_boot_time_at("");
}

}  // namespace system_info_core::linux_source
